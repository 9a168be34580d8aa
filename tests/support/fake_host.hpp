/*
 * Stands in for the window system: calls append to public fields, which a test reads afterwards,
 * and answers come from fields it sets beforehand. Callbacks run before the call that took them
 * returns, so a test needs no event loop.
 */
#pragma once

// A window system that records what the program asks of it and answers
// dialogs with chosen values, at once, on the calling thread.

#include "shell/app_handle.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace foldmix::testing {

class FakeHost final : public shell::Host {
 public:
  Result<void> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    // The address is recorded before the error is returned, so a refused call shows up in the list
    // too.
    if (open_error) return fail(*open_error);
    return {};
  }
  void exit(int code) override { exit_code = code; }
  Result<void> restart() override {
    ++restarts;
    if (restart_error) return fail(*restart_error);
    return {};
  }
  void emit(shell::ChannelId channel, nlohmann::json message) override {
    emitted.emplace_back(channel, std::move(message));
  }
  void run_on_main(std::function<void()> task) override { task(); }
  Result<void> set_menu(const shell::MenuBar& bar) override {
    menus.push_back(bar);
    return {};
  }
  void show_message(shell::MessageDialog dialog, std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex);
      messages.push_back(dialog);
      shown_on.push_back(std::this_thread::get_id());
    }
    // Called after the lock is released: a callback that shows another message would otherwise
    // lock the same mutex twice.
    done(confirm_messages);
  }
  void choose_files(shell::FileDialog dialog, std::function<void(shell::ChosenFiles)> done) override {
    file_dialogs.push_back(dialog);
    done(chosen_files);
  }

  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  std::optional<int> exit_code;
  int restarts = 0;
  std::optional<std::string> restart_error;
  std::vector<std::pair<shell::ChannelId, nlohmann::json>> emitted;
  std::vector<shell::MenuBar> menus;
  // Guards the two lists filled by show_message, whose entries match by index; the other fields
  // are changed without it.
  std::mutex mutex;
  std::vector<shell::MessageDialog> messages;
  std::vector<std::thread::id> shown_on;
  bool confirm_messages = true;
  std::vector<shell::FileDialog> file_dialogs;
  shell::ChosenFiles chosen_files;
};

}  // namespace foldmix::testing
