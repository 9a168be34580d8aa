/*
 * Starts the registered components one after another and stops at the first that fails, naming it
 * in the error.
 */
#include "shell/builder.hpp"

#include <fmt/format.h>

namespace foldmix::shell {

Result<void> Builder::init_plugins(const AppHandle& app) {
  for (auto& component : plugins_) {
    if (auto started = component->init(app); !started)
      return fail(fmt::format("plugin {} failed to initialize: {}", component->name(), started.error()));
  }
  return {};
}

}  // namespace foldmix::shell
