#pragma once

#include "commands/user_folders.hpp"
#include "common/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/menu.hpp"

#include <memory>
#include <string_view>

namespace foldmix::app {

// The application, Edit and Window menus with the maintenance items in Edit.
shell::MenuBar menu_bar();

// Runs on the main thread once the window exists: installs the menu bar.
Result<void> setup_hook(const shell::AppHandle& app);

// Runs on the main thread for every chosen menu item. A maintenance item
// starts its action on a worker thread of its own and returns at once; the
// worker shows the outcome in a message dialog and ends when it is dismissed.
// `installer_version` is this program's; `folders` the user's.
void on_menu_event(const shell::AppHandle& app, std::string_view item_id, std::string_view installer_version,
                   std::shared_ptr<const commands::UserFolders> folders);

}  // namespace foldmix::app
