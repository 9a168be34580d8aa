#pragma once

#include "cli/command_line.hpp"

namespace foldmix::cli {

// Starts the installer log, runs the subcommand and prints its answer on
// standard output or its error text on standard error. Returns the exit status.
int run(const CommandLine& command_line);

}  // namespace foldmix::cli
