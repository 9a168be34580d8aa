#include "shell/gtk/gtk_host.hpp"

#include "shell/bridge.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <fmt/format.h>

namespace foldmix::shell::gtk {

GtkHost::GtkHost(GtkApplication* app, std::filesystem::path executable)
    : app_(app), executable_(std::move(executable)) {}

Result<void> GtkHost::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return fail(fmt::format("Failed to open {}: {}", uri, error ? error->message : "unknown error"));
}

void GtkHost::exit(int code) {
  exit_status_.store(code);
  GApplication* app = G_APPLICATION(app_);
  post_to_main([app] { g_application_quit(app); });
}

Result<void> GtkHost::restart() {
  if (executable_.empty()) return fail("Failed to restart: the program's own path is unknown");
  // A fresh instance without the automation flag: an automation session
  // belongs to the process the WebDriver started.
  std::string program = executable_.string();
  char* argv[] = {program.data(), nullptr};
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr error(raw);
    return fail(fmt::format("Failed to restart: {}", error ? error->message : "unknown error"));
  }
  exit(0);
  return {};
}

void GtkHost::emit(ChannelId channel, nlohmann::json message) {
  WebKitWebView* view = view_;
  if (view == nullptr) return;
  post_to_main([view, script = channel_delivery_script(channel, message)] {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace foldmix::shell::gtk
