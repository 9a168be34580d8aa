#pragma once

// The install's progress as events for the window's page. The page passes a
// Channel as install_plugin's `onProgress` argument and receives
//   {"event": "Downloading", "data": {"received": N, "total": M or null}}
// as the package arrives (at most one every kEventInterval, and always the
// one for the last byte), then
//   {"event": "Unpacking", "data": null}
// right before the package is unpacked.

#include "commands/command_table.hpp"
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

// Reads install_plugin's optional `onProgress` argument: no observers without
// it (or before the shell has started), the page's Channel's with it.
commands::InstallProgressFromArgs install_events_for(std::shared_ptr<const AppHandleSlot> page);

}  // namespace foldmix::app
