#pragma once

#include "shell/app_handle.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>

namespace foldmix::shell::gtk {

// The window system as the rest of the program sees it.
class GtkHost final : public Host {
 public:
  GtkHost(GtkApplication* app, std::filesystem::path executable);

  void attach_view(WebKitWebView* view) { view_ = view; }
  int exit_status() const { return exit_status_.load(); }

  Result<void> open_uri(const std::string& uri) override;
  void exit(int code) override;
  Result<void> restart() override;
  void emit(ChannelId channel, nlohmann::json message) override;

 private:
  GtkApplication* app_;
  WebKitWebView* view_ = nullptr;
  std::filesystem::path executable_;
  std::atomic<int> exit_status_{0};
};

}  // namespace foldmix::shell::gtk
