#pragma once

// Channel messages on their way to the page. Any thread sends one; its
// delivery script runs on the main thread while a page view is attached. A
// message that finds no view there (none yet, or the window is gone) is
// dropped.

#include "shell/app_handle.hpp"
#include "shell/main_queue.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace foldmix::shell {

class PageEvents {
 public:
  // Runs a script in the page view. Main thread.
  using RunScript = std::function<void(const std::string& script)>;

  explicit PageEvents(std::shared_ptr<MainQueue> main);

  // Main thread.
  void attach(RunScript run);
  void detach();

  // Any thread; messages keep their order.
  void emit(ChannelId channel, const nlohmann::json& message) const;

 private:
  struct View {
    RunScript run;  // read and written on the main thread only
  };

  std::shared_ptr<MainQueue> main_;
  std::shared_ptr<View> view_ = std::make_shared<View>();
};

}  // namespace foldmix::shell
