// foldmix-update-helper ARCHIVE SIGNATURE_FILE BUNDLE
//
// Replaces the installer's bundle with the one in a signed update archive.
// The installer runs it through pkexec when the bundle's folder is not
// writable, so it runs with administrator rights and checks everything
// again itself: the signature against the key built into it, and that
// BUNDLE is a bundle. Exit 0 on success; 1 with one line on standard error
// on failure; 2 for wrong arguments.

#include "common/build_settings.hpp"
#include "update/bundle_helper.hpp"

#include <cstdio>
#include <string>

namespace {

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
    std::fputs("Usage: foldmix-update-helper ARCHIVE SIGNATURE_FILE BUNDLE\n", stderr);
    return 2;
  }
  const auto replaced =
      foldmix::update::run_update_helper(argv[1], argv[2], argv[3], foldmix::build::kUpdatePublicKey);
  if (!replaced) {
    std::fprintf(stderr, "%s\n", one_line(replaced.error()).c_str());
    return 1;
  }
  return 0;
}
