#pragma once

// The support actions of the Edit menu: what each one does and the dialog
// that reports its outcome.

#include "commands/user_folders.hpp"
#include "common/build_settings.hpp"
#include "shell/app_handle.hpp"
#include "shell/dialogs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace foldmix::app {

enum class MaintenanceAction { debug_on, debug_off, clear_cache, collect_info, check_installation, restore_previous };

// The action behind a menu item identifier; nothing for any other item.
std::optional<MaintenanceAction> maintenance_action(std::string_view item_id);

// Shows a dialog and waits until it is dismissed: true when its confirming
// button was chosen.
using AskUser = std::function<bool(shell::MessageDialog)>;

// Runs the action on the calling thread, logs a failure where the action
// calls for it, and returns the dialog that reports the outcome: nothing
// when the user called the action off. The diagnostic report gives
// `installer_version` as this program's. The debug mode is switched, and the
// installation checked and repaired, for the Illustrator installations in
// `applications_dir`. Questions on the way (repair now? restore this
// version?) go to `ask`; without it every question is answered no.
std::optional<shell::MessageDialog> run_maintenance_action(
    MaintenanceAction action, std::string_view installer_version, const commands::UserFolders& folders,
    const std::filesystem::path& applications_dir = build::kApplicationsDir, const AskUser& ask = {});

// Runs `action`, chosen through the menu item `item_id`, on a worker thread
// of its own and shows the dialog it returns, if any; when it throws, the worker logs that and
// shows an error dialog instead. Returns at once; the worker ends when its
// dialog is dismissed, and the program does not wait for it. Any thread.
void start_maintenance_worker(const shell::AppHandle& app, std::string_view item_id,
                              std::function<std::optional<shell::MessageDialog>()> action);

}  // namespace foldmix::app
