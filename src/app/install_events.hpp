#pragma once

// The install's progress as events for the window's page. The page passes a
// Channel as install_plugin's `onProgress` argument and receives
//   {"event": "Downloading", "data": {"received": N, "total": M or null}}
// as the package arrives (at most one every kEventInterval, and always the
// one for the last byte), then
//   {"event": "Unpacking", "data": null}
// right before the package is unpacked.

#include "dispatch/channel.hpp"
#include "installer/install.hpp"
#include "shell/app_handle.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace foldmix::app {

inline constexpr std::chrono::milliseconds kEventInterval{100};

// The application handle, for command tasks, once the shell has started.
class AppHandleSlot {
 public:
  // Main thread, from the setup hook.
  void connect(shell::AppHandle app);
  // Any thread: nothing before connect().
  std::optional<shell::AppHandle> app() const;

 private:
  mutable std::mutex mutex_;
  std::optional<shell::AppHandle> app_;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The observers of one install that send its steps to `channel`. Called on
// the installing thread only.
installer::InstallProgress install_events(shell::AppHandle app, shell::ChannelId channel,
                                          Clock now = std::chrono::steady_clock::now);

// The observers of an install that names the page Channel it is given (the
// context's install_events): none before the shell has started.
std::function<installer::InstallProgress(dispatch::Channel)> install_events_for(
    std::shared_ptr<const AppHandleSlot> page);

// Sends a message to a page Channel once the shell has started (the
// context's emit); before that the message is dropped.
std::function<void(dispatch::Channel, nlohmann::json)> page_emitter(std::shared_ptr<const AppHandleSlot> page);

}  // namespace foldmix::app
