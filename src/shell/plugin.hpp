#pragma once

// A plug-in component of the window shell (not to be confused with the
// Illustrator extension the program installs). The page reaches its commands as
// "plugin:<name>|<command>" once the permission list allows them.

#include "dispatch/answer.hpp"
#include "common/result.hpp"
#include "shell/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace foldmix::shell {

using dispatch::Answer;
using dispatch::Responder;

class ShellComponent {
 public:
  virtual ~ShellComponent() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, before the event loop starts.
  virtual Result<void> init(const AppHandle& app) = 0;
  // Called on the main thread. Returns false when the component has no such
  // command; otherwise answers through `respond`, now or later.
  virtual bool handle(std::string_view command, const nlohmann::json& args, Responder respond) = 0;
};

}  // namespace foldmix::shell
