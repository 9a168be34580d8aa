#pragma once

#include "shell/app_handle.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_events.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace foldmix::shell::gtk {

// The window system as the rest of the program sees it. Tasks keep it alive
// through their AppHandle copies, possibly past the end of the event loop:
// everything it does on the main thread goes through `main`, which drops
// the work once the loop has ended.
class GtkHost final : public Host, public std::enable_shared_from_this<GtkHost> {
 public:
  GtkHost(GtkApplication* app, Identity identity, std::filesystem::path executable, MenuEventHandler on_menu,
          std::shared_ptr<MainQueue> main);

  // The window, the box that holds the menu bar above the page, and the page.
  // Main thread.
  void attach_window(GtkWindow* window, GtkBox* content, WebKitWebView* view);
  // Main thread, once the event loop has ended: the window closes now if it
  // is still open, and nothing reaches GTK any more.
  void stop();
  int exit_status() const { return exit_status_.load(); }

  Result<void> open_uri(const std::string& uri) override;
  void exit(int code) override;
  Result<void> restart() override;
  void emit(ChannelId channel, nlohmann::json message) override;
  void run_on_main(std::function<void()> task) override;
  Result<void> set_menu(const MenuBar& bar) override;
  void show_message(MessageDialog dialog, std::function<void(bool)> done) override;
  void choose_files(FileDialog dialog, std::function<void(ChosenFiles)> done) override;

 private:
  void forget_window();
  void do_standard(StandardItem item);
  void show_about();

  GtkApplication* app_;  // used on the main thread while the loop runs
  Identity identity_;
  std::filesystem::path executable_;
  MenuEventHandler on_menu_;
  std::shared_ptr<MainQueue> main_;
  PageEvents events_;
  MenuCallbacks menu_callbacks_;
  // The window's widgets: main thread only, cleared when the window goes.
  GtkWindow* window_ = nullptr;
  GtkBox* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::atomic<int> exit_status_{0};
};

}  // namespace foldmix::shell::gtk
