#pragma once

#include "shell/app_handle.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/gtk/menu_bar.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace foldmix::shell::gtk {

// The window system as the rest of the program sees it.
class GtkHost final : public Host, public std::enable_shared_from_this<GtkHost> {
 public:
  GtkHost(GtkApplication* app, Identity identity, std::filesystem::path executable, MenuEventHandler on_menu);

  // The window, the box that holds the menu bar above the page, and the page.
  void attach_window(GtkWindow* window, GtkBox* content, WebKitWebView* view);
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
  void do_standard(StandardItem item);
  void show_about();

  GtkApplication* app_;
  Identity identity_;
  std::filesystem::path executable_;
  MenuEventHandler on_menu_;
  MenuCallbacks menu_callbacks_;
  GtkWindow* window_ = nullptr;
  GtkBox* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::atomic<int> exit_status_{0};
};

}  // namespace foldmix::shell::gtk
