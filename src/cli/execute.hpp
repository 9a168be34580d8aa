#pragma once

// Running one subcommand on the calling thread.

#include "cli/command_line.hpp"
#include "commands/user_folders.hpp"
#include "dispatch/dispatcher.hpp"
#include "installer/install.hpp"

namespace foldmix::cli {

// Calls the subcommand's own operation with the command line and the user's
// `folders`, or its body
// in `table` with its argument, or for debug-mode the switch. The answer is
// the JSON the window's page would get, or the operation's error text.
// `install --file` installs the named package instead, observed by
// `install_progress`.
dispatch::Answer execute(const CommandLine& command_line, const dispatch::CommandTable& table,
                         const commands::UserFolders& folders, const installer::InstallProgress& install_progress = {});

}  // namespace foldmix::cli
