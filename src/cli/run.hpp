#pragma once

#include "cli/command_line.hpp"

#include <string_view>

namespace foldmix::cli {

// Starts the installer log, runs the subcommand as the tool in
// `program_version` and prints its answer on standard output or its error
// text on standard error. Returns the exit status.
int run(const CommandLine& command_line, std::string_view program_version);

}  // namespace foldmix::cli
