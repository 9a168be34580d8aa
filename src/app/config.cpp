/*
 * Supplies the application's fixed settings and assembles those the shell needs into one context.
 * build_context joins identity, window, page permissions and built-in assets, and fails if the
 * window's page is not among the assets. The shell-open and updater settings are handed out
 * separately, for the plug-ins that use them.
 */
#include "app/config.hpp"

#include "commands/catalogue.hpp"
#include "common/build_settings.hpp"
#include "platform/build_target.hpp"

#include <fmt/format.h>

namespace foldmix::app {

shell::Identity identity(std::string_view version) {
  return {
      .product_name = std::string(kProductName),
      .version = std::string(version),
      .identifier = "com.foldmix.plugin-installer",
      .package_name = build::kProgramName,
  };
}

shell::WindowConfig main_window() {
  return {
      .label = "main",
      .content = "index.html",
      .title = std::string(kProductName),
      .width = 375,
      .height = 720,
      .resizable = false,
      .centered = true,
  };
}

shell::PermissionList page_permissions() {
  shell::PermissionList permissions;
  // The permissions are given to the window by its label, so this must match the label in
  // main_window().
  permissions.window("main");
  for (const char* command : {
           "plugin:shell|open",
           "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
           "plugin:dialog|save",
           "plugin:process|exit", "plugin:process|restart",
       })
    permissions.allow(command);
  // The updater's calls are the catalogue's.
  for (const std::string& call : commands::updater_calls(commands::catalogue())) permissions.allow(call);
  return permissions;
}

shell::plugins::ShellOpenSettings shell_open_settings() {
  return {.open_enabled = true, .open_pattern = std::string(kOpenPattern)};
}

update::UpdaterConfig updater_config(std::string_view current_version) {
  return {.endpoint = build::kUpdateEndpoint,
          .public_key = build::kUpdatePublicKey,
          .current_version = std::string(current_version),
          .target = platform::update_target()};
}

Result<shell::Context> build_context(std::string_view version) {
  shell::Context context{
      .identity = identity(version),
      .window = main_window(),
      .permissions = page_permissions(),
      .assets = shell::AssetTable(shell::builtin_assets()),
  };
  // Assets are looked up with a leading slash: "index.html" becomes "/index.html".
  const std::string page = "/" + context.window.content;
  if (!context.assets.contains(page))
    return fail(fmt::format("the window's page {} is not built into the program", page));
  return context;
}

}  // namespace foldmix::app
