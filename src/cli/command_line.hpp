#pragma once

// Reading the command line: options, the subcommand and its argument.

#include "cli/subcommands.hpp"
#include "common/exit_status.hpp"
#include "common/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace foldmix::cli {

// The command line as read: what to do, and the options given.
struct CommandLine {
  enum class Kind { help, version, run };
  Kind kind = Kind::run;
  const Subcommand* subcommand = nullptr;  // set for Kind::run
  std::optional<std::string> operand;      // set when the subcommand takes one
  bool json = false;
  std::optional<std::string> file;  // --file PATH (install, verify): the package on disk
  std::optional<std::string> user;  // --user NAME: the account root acts for
  bool allow_older = false;         // --allow-older (install --file): an older version may replace the installed one
};

// Options may stand anywhere; "--" ends them. --allow-older goes only with
// --file, for a subcommand whose --file row takes
// commands::kAllowOlderArgument. --file and --user take a
// value, as the next word or after "=". --help and --version end the
// reading where they stand. The failure is the usage error, e.g.
// "unknown subcommand `frobnicate`".
// The subcommands are `offered`'s.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args,
                                       const Subcommands& offered = subcommands());

// The text of --help: usage, subcommands, options and exit statuses.
std::string help_text(const Subcommands& offered = subcommands());

// The two lines written to standard error for a usage error.
std::string usage_error_text(std::string_view error);

}  // namespace foldmix::cli
