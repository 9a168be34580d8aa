#pragma once

#include <string_view>

// Log targets: the application itself and one per backend module.
namespace foldmix::logging::targets {

inline constexpr std::string_view app = "foldmix_plugin_installer";
inline constexpr std::string_view api = "foldmix_plugin_installer::api";
inline constexpr std::string_view commands = "foldmix_plugin_installer::commands";
inline constexpr std::string_view debug_mode = "foldmix_plugin_installer::debug_mode";
inline constexpr std::string_view detection = "foldmix_plugin_installer::detection";
inline constexpr std::string_view diagnostics = "foldmix_plugin_installer::diagnostics";
inline constexpr std::string_view doctor = "foldmix_plugin_installer::doctor";
inline constexpr std::string_view installer = "foldmix_plugin_installer::installer";
inline constexpr std::string_view repair = "foldmix_plugin_installer::repair";

// The window shell is a platform component and logs under its own name.
inline constexpr std::string_view shell = "foldmix_shell";
inline constexpr std::string_view updater = "foldmix_shell::updater";

}  // namespace foldmix::logging::targets
