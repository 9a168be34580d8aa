#pragma once

// The page's command table of the program in a version, for the tests and
// tools that drive the commands without a window.

#include "commands/user_folders.hpp"
#include "dispatch/dispatcher.hpp"
#include "installer/install.hpp"

#include <string_view>

namespace foldmix::commands {

// The page's commands of the program's catalogue, in a context for the user
// whose folders are `folders`; `install_progress` observes every
// install_plugin call that names no Channel.
dispatch::CommandTable default_table(std::string_view program_version, UserFolders folders,
                                     installer::InstallProgress install_progress = {});

}  // namespace foldmix::commands
