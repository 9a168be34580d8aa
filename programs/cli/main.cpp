// foldmix-plugin-installer-cli: the installer's operations without a window.

#include "cli/command_line.hpp"
#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "cli/run.hpp"
#include "common/exit_status.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// This program's version: set for its source alone by programs/CMakeLists.txt.
constexpr std::string_view kVersion = FOLDMIX_PROGRAM_VERSION;

}  // namespace

// Parses the arguments, answers help and version on the spot, and passes an operation to run,
// whose result becomes the exit status.
int main(int argc, char** argv) {
  using namespace foldmix::cli;
  // Skips the program's own name, so an argc of 3 gives two views; they borrow argv's text, which
  // lasts until exit.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto command_line = parse_command_line(args);
  if (!command_line) {
    print_error(usage_error_text(command_line.error()));
    return foldmix::kExitUsage;
  }
  switch (command_line->kind) {
    case CommandLine::Kind::help: fmt::print("{}", help_text()); return foldmix::kExitSuccess;
    case CommandLine::Kind::version:
      fmt::print("{} {}\n", kProgramName, kVersion);
      return foldmix::kExitSuccess;
    case CommandLine::Kind::run: break;
  }
  // Placed after the switch so that help and version answer whatever user was given, and before
  // run so that a refusal stops the operation.
  if (auto refused = act_for(command_line->user)) {
    print_error(refused->usage ? usage_error_text(refused->reason)
                               : fmt::format("{}: {}\n", kProgramName, refused->reason));
    return foldmix::kExitUsage;
  }
  return run(*command_line, kVersion);
}
