#pragma once

#include "common/result.hpp"
#include "shell/app_handle.hpp"

#include <string_view>

namespace foldmix::app {

// Runs on the main thread once the window exists.
Result<void> setup_hook(const shell::AppHandle& app);

// Runs on the main thread when a menu item of the application is chosen.
void on_menu_event(const shell::AppHandle& app, std::string_view item_id);

}  // namespace foldmix::app
