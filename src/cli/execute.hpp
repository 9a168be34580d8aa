#pragma once

// Running one subcommand on the calling thread.

#include "cli/invocation.hpp"
#include "commands/dispatcher.hpp"

namespace foldmix::cli {

// Calls the subcommand's body in `table` with its argument, or its own
// operation, or for debug-mode the switch. The answer is
// the JSON the window's page would get, or the operation's error text.
commands::Answer execute(const Invocation& invocation, const commands::CommandTable& table);

}  // namespace foldmix::cli
