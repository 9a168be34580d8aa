// foldmix-plugin-installer-cli: the installer's operations without a window.

#include "cli/identity.hpp"
#include "cli/invocation.hpp"
#include "cli/run.hpp"
#include "common/program_version.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  using namespace foldmix::cli;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto invocation = parse_invocation(args);
  if (!invocation) {
    std::fputs(usage_error_text(invocation.error()).c_str(), stderr);
    return kExitUsage;
  }
  // Help and version are answered before act_for, so they leave the process's identity and
  // environment alone and work even where a real run would be refused.
  switch (invocation->kind) {
    case Invocation::Kind::help: fmt::print("{}", help_text()); return kExitSuccess;
    case Invocation::Kind::version:
      fmt::print("{} {}\n", kProgramName, foldmix::program_version());
      return kExitSuccess;
    case Invocation::Kind::run: break;
  }
  // Must come before run(), which starts the log in folders read from the environment: done later,
  // a run for another user would use the starter's folders.
  if (auto refused = act_for(invocation->user)) {
    if (refused->usage) std::fputs(usage_error_text(refused->reason).c_str(), stderr);
    else fmt::print(stderr, "{}: {}\n", kProgramName, refused->reason);
    return kExitUsage;
  }
  return run(*invocation);
}
