#pragma once

// A cheap, copyable reference to the running application. Plug-in components
// and menu worker threads keep one to reach the window system; it keeps the
// host alive, also past the end of the event loop.

#include "common/result.hpp"
#include "shell/dialogs.hpp"
#include "shell/menu.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace foldmix::shell {

using ChannelId = std::uint32_t;

// What a window-system backend offers the rest of the program.
class Host {
 public:
  virtual ~Host() = default;
  // Opens an address in the user's default application. Main thread only.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Ends the event loop, which closes the window; the process exits with
  // `code` once every task that must finish has. Any thread.
  virtual void exit(int code) = 0;
  // Starts a fresh instance of the program, then exits this one. Any thread.
  virtual Result<void> restart() = 0;
  // Sends one message to a page Channel, in call order; dropped when the
  // page is gone by the time it would arrive. Any thread.
  virtual void emit(ChannelId channel, nlohmann::json message) = 0;
  // Runs `task` on the main thread, at once when called there. Once the
  // event loop has ended the task is dropped without running. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Makes `bar` the application's menu bar. Main thread only.
  virtual Result<void> set_menu(const MenuBar& bar) = 0;
  // Shows a modal message dialog; `done` gets whether the confirming button
  // was chosen, once, on the main thread. Main thread only.
  virtual void show_message(MessageDialog dialog, std::function<void(bool confirmed)> done) = 0;
  // Shows a modal file chooser; `done` gets the chosen paths, once, on the
  // main thread. Main thread only.
  virtual void choose_files(FileDialog dialog, std::function<void(ChosenFiles)> done) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Host> host) : host_(std::move(host)) {}

  Result<void> open_uri(const std::string& uri) const { return host_->open_uri(uri); }
  void exit(int code) const { host_->exit(code); }
  Result<void> restart() const { return host_->restart(); }
  void emit(ChannelId channel, nlohmann::json message) const { host_->emit(channel, std::move(message)); }
  void run_on_main(std::function<void()> task) const { host_->run_on_main(std::move(task)); }
  Result<void> set_menu(const MenuBar& bar) const { return host_->set_menu(bar); }
  void show_message(MessageDialog dialog, std::function<void(bool)> done) const {
    host_->show_message(std::move(dialog), std::move(done));
  }
  void choose_files(FileDialog dialog, std::function<void(ChosenFiles)> done) const {
    host_->choose_files(std::move(dialog), std::move(done));
  }

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace foldmix::shell
