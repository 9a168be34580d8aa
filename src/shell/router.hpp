#pragma once

// Routes each page call: "plugin:" names through the permission list to
// their component, all others to the command dispatcher.

#include "shell/bridge.hpp"
#include "shell/permissions.hpp"
#include "shell/plugin.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace foldmix::shell {

// Answers whether it knows the command; when it does, it owns the responder.
using InvokeHandler = std::function<bool(const std::string& command, nlohmann::json args, Responder respond)>;

class Router {
 public:
  Router(const PermissionList& permissions, const std::vector<std::unique_ptr<ShellComponent>>& plugins,
         InvokeHandler invoke_handler);

  void route(PageCall call, Responder respond) const;

 private:
  void route_to_plugin(const PageCall& call, Responder respond) const;

  const PermissionList& permissions_;
  const std::vector<std::unique_ptr<ShellComponent>>& plugins_;
  InvokeHandler invoke_handler_;
};

}  // namespace foldmix::shell
