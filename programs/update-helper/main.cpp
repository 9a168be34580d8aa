// foldmix-update-helper ARCHIVE SIGNATURE_FILE OFFERED_VERSION
//
// Replaces the installer's bundle it sits in with the one in a signed update
// archive. The installer runs it through pkexec when the bundle's folder is
// not writable, so it runs with administrator rights and checks everything
// again itself: the signature against the key built into it, that its own
// bundle is one only the administrator can change, and that the new bundle
// holds the offered version, newer than its own. Exit 0 on success; 1 with
// one line on standard error on failure; 2 for wrong arguments.

#include "common/build_settings.hpp"
#include "common/exit_status.hpp"
#include "platform/executable.hpp"
#include "update/update_helper_program.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// This program's version, the one a new bundle must be newer than: set for
// its source alone by programs/CMakeLists.txt.
constexpr std::string_view kVersion = FOLDMIX_PROGRAM_VERSION;

// The installer shows the last line it reads, so the message stays one.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: %s ARCHIVE SIGNATURE_FILE OFFERED_VERSION\n", foldmix::build::kHelperProgramName);
    return foldmix::kExitUsage;
  }
  const auto program = foldmix::platform::current_executable();
  if (!program) {
    std::fputs("The update helper cannot tell where it is installed: the installer was not updated\n", stderr);
    return foldmix::kExitFailed;
  }
  const auto replaced = foldmix::update::update_helper_main(
      {.archive = argv[1], .signature_file = argv[2], .offered_version = argv[3]},
      {.program = *program,
       .public_key = foldmix::build::kUpdatePublicKey,
       .running_version = kVersion});
  if (!replaced) {
    std::fprintf(stderr, "%s\n", one_line(replaced.error()).c_str());
    return foldmix::kExitFailed;
  }
  return foldmix::kExitSuccess;
}
