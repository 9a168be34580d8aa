#pragma once

// The program's own commands, as the page and the command-line tool call
// them.

#include "commands/user_folders.hpp"
#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "installer/install.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace foldmix::commands {

// The observers of one install_plugin call, made from its arguments (the
// window's page passes a Channel there), or the argument failure text.
using InstallProgressFromArgs = std::function<Result<installer::InstallProgress>(const nlohmann::json& args)>;

// The commands of the program in `program_version` for the user whose
// folders are `folders`; install_plugin and uninstall_plugin finish before
// the program ends. `install_progress` observes the steps of every
// install_plugin call.
dispatch::CommandTable default_table(std::string_view program_version, UserFolders folders,
                                     installer::InstallProgress install_progress = {});
// The same, each install_plugin call observed by what `progress_from_args`
// makes of its arguments.
dispatch::CommandTable default_table(std::string_view program_version, UserFolders folders,
                                     InstallProgressFromArgs progress_from_args);

}  // namespace foldmix::commands
