#pragma once

// What the application plugs into the window shell before it runs: its
// components, the setup hook, the menu event handler and the invoke handler.

#include "common/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"
#include "shell/router.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace foldmix::shell {

using SetupHook = std::function<Result<void>(const AppHandle& app)>;
using MenuEventHandler = std::function<void(const AppHandle& app, std::string_view item_id)>;

class Builder {
 public:
  Builder() = default;

  Builder& plugin(std::unique_ptr<ShellComponent> component) {
    plugins_.push_back(std::move(component));
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& on_menu_event(MenuEventHandler handler) {
    menu_handler_ = std::move(handler);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
  }

  std::vector<std::unique_ptr<ShellComponent>>& plugins() { return plugins_; }
  const SetupHook& setup_hook() const { return setup_; }
  const MenuEventHandler& menu_event_handler() const { return menu_handler_; }
  const InvokeHandler& invoke() const { return invoke_handler_; }

  // Initialises the components in registration order.
  Result<void> init_plugins(const AppHandle& app);

 private:
  std::vector<std::unique_ptr<ShellComponent>> plugins_;
  SetupHook setup_;
  MenuEventHandler menu_handler_;
  InvokeHandler invoke_handler_;
};

}  // namespace foldmix::shell
