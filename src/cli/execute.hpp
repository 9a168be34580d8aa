#pragma once

// Running one subcommand on the calling thread.

#include "cli/command_line.hpp"
#include "commands/context.hpp"
#include "dispatch/answer.hpp"

namespace foldmix::cli {

// Calls the subcommand's operation (with --file, the row its ToolForm names
// for it) with its operand and file as arguments, in `context`. The answer is
// the JSON the window's page would get, or the operation's error text.
dispatch::Answer execute(const CommandLine& command_line, const commands::Context& context);

}  // namespace foldmix::cli
