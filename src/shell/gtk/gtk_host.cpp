#include "shell/gtk/gtk_host.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <fmt/format.h>

namespace foldmix::shell::gtk {

GtkHost::GtkHost(GtkApplication* app, Identity identity, std::filesystem::path executable, MenuEventHandler on_menu,
                 std::shared_ptr<MainQueue> main)
    : app_(app),
      identity_(std::move(identity)),
      executable_(std::move(executable)),
      on_menu_(std::move(on_menu)),
      main_(std::move(main)),
      events_(main_) {}

void GtkHost::attach_window(GtkWindow* window, GtkBox* content, WebKitWebView* view) {
  window_ = window;
  content_ = content;
  view_ = view;
  events_.attach([view](const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  // Runs before the window's children are destroyed, the page among them.
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<GtkHost*>(self)->forget_window(); }), this);
}

void GtkHost::forget_window() {
  events_.detach();
  window_ = nullptr;
  content_ = nullptr;
  view_ = nullptr;
  menu_bar_ = nullptr;
}

void GtkHost::stop() {
  main_->close();
  app_ = nullptr;
  if (window_ == nullptr) return;
  gtk_widget_destroy(GTK_WIDGET(window_));
  // No loop runs any more to send the X server the window's end.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

Result<void> GtkHost::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return fail(fmt::format("Failed to open {}: {}", uri, error ? error->message : "unknown error"));
}

void GtkHost::exit(int code) {
  exit_status_.store(code);
  // The window goes when the loop has ended (stop), not from inside the
  // menu item or page call that asked for the end.
  main_->post([self = weak_from_this()] {
    auto host = self.lock();
    if (host && host->app_ != nullptr) g_application_quit(G_APPLICATION(host->app_));
  });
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

void GtkHost::emit(ChannelId channel, nlohmann::json message) { events_.emit(channel, message); }

void GtkHost::run_on_main(std::function<void()> task) { main_->post(std::move(task)); }

Result<void> GtkHost::set_menu(const MenuBar& bar) {
  if (content_ == nullptr) return fail("the menu bar needs the window, which does not exist yet");
  if (auto checked = check_menu_bar(bar); !checked) return checked;
  menu_callbacks_ = {
      .standard = [this](StandardItem item) { do_standard(item); },
      .chosen =
          [this](const std::string& id) {
            if (on_menu_) on_menu_(AppHandle(shared_from_this()), id);
          },
  };
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators);
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_bar_ = build_menu_bar(bar, accelerators, menu_callbacks_);
  g_object_unref(accelerators);  // the window holds it
  gtk_box_pack_start(content_, menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(content_, menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
  return {};
}

void GtkHost::show_message(MessageDialog dialog, std::function<void(bool)> done) {
  // What the user was told, for support.
  logging::debug(logging::targets::shell, "message dialog \"{}\": {}", dialog.title, dialog.text);
  // With the window closed the program is on its way out: a dialog now would
  // stay on screen with no loop to answer it.
  if (window_ == nullptr) return done(false);
  show_message_dialog(window_, dialog, std::move(done));
}

void GtkHost::choose_files(FileDialog dialog, std::function<void(ChosenFiles)> done) {
  if (window_ == nullptr) return done(std::nullopt);
  show_file_dialog(window_, dialog, std::move(done));
}

void GtkHost::do_standard(StandardItem item) {
  auto edit = [this](const char* command) {
    if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
  };
  switch (item) {
    case StandardItem::about: return show_about();
    case StandardItem::hide:
    case StandardItem::minimize:
      if (window_ != nullptr) gtk_window_iconify(window_);
      return;
    case StandardItem::show_all:
      if (window_ != nullptr) gtk_window_present(window_);
      return;
    case StandardItem::quit: return exit(0);
    case StandardItem::close_window:
      if (window_ != nullptr) gtk_window_close(window_);
      return;
    case StandardItem::undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case StandardItem::redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case StandardItem::cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case StandardItem::copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case StandardItem::paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case StandardItem::select_all: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case StandardItem::services:
    case StandardItem::hide_others: return;  // nothing to do on this platform
  }
}

void GtkHost::show_about() {
  // The platform's plain About box: name, version and the window's icon.
  gtk_show_about_dialog(window_, "program-name", identity_.product_name.c_str(), "version",
                        identity_.version.c_str(), "logo-icon-name",
                        window_ != nullptr ? gtk_window_get_icon_name(window_) : nullptr, nullptr);
}

}  // namespace foldmix::shell::gtk
