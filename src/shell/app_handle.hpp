#pragma once

// A cheap, copyable reference to the running application. Plug-in components
// and menu worker threads keep one to reach the window system.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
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
  // Ends the event loop; the process exits with `code`. Any thread.
  virtual void exit(int code) = 0;
  // Starts a fresh instance of the program, then exits this one. Any thread.
  virtual Result<void> restart() = 0;
  // Sends one message to a page Channel, in call order. Any thread.
  virtual void emit(ChannelId channel, nlohmann::json message) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Host> host) : host_(std::move(host)) {}

  Result<void> open_uri(const std::string& uri) const { return host_->open_uri(uri); }
  void exit(int code) const { host_->exit(code); }
  Result<void> restart() const { return host_->restart(); }
  void emit(ChannelId channel, nlohmann::json message) const { host_->emit(channel, std::move(message)); }

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace foldmix::shell
