#pragma once

// The application's fixed configuration: identity, the one window, the
// plug-in components' settings and the page permissions.

#include "common/result.hpp"
#include "shell/context.hpp"
#include "shell/plugins/plugins.hpp"
#include "update/self_update.hpp"

#include <string_view>

namespace foldmix::app {

inline constexpr std::string_view kProductName = "Foldmix Plugin Installer";
inline constexpr std::string_view kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

shell::Identity identity(std::string_view version);
shell::WindowConfig main_window();
shell::PermissionList page_permissions();
shell::plugins::ShellOpenSettings shell_open_settings();
// The self-update compares offers against `current_version`, this program's.
update::UpdaterConfig updater_config(std::string_view current_version);

// Assembles the context of the program in `version` and checks that the
// window's page is built in.
Result<shell::Context> build_context(std::string_view version);

}  // namespace foldmix::app
