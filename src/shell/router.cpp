/*
 * Sends a page call to the one place that can answer it. Names with the plugin prefix are checked
 * against the permission list and then matched to a component; other names go straight to the
 * invoke handler. Responders are moved into whoever handles the call, so a copy is kept to report
 * an unknown command.
 */
#include "shell/router.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

namespace foldmix::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace

// The permissions and the plugin list are held by reference and must outlive the router.
Router::Router(const PermissionList& permissions, const std::vector<std::unique_ptr<ShellComponent>>& plugins,
               InvokeHandler invoke_handler)
    : permissions_(permissions), plugins_(plugins), invoke_handler_(std::move(invoke_handler)) {}

void Router::route(PageCall call, Responder respond) const {
  if (call.command.starts_with(kPluginPrefix)) return route_to_plugin(call, std::move(respond));
  // The handler takes the responder only when it knows the command.
  auto keep = respond;
  // An empty handler knows no command. The arguments are moved away here, but the command name is
  // only lent, so the error can still quote it.
  if (!invoke_handler_ || !invoke_handler_(call.command, std::move(call.args), std::move(respond)))
    keep(fail(not_found(call.command)));
}

void Router::route_to_plugin(const PageCall& call, Responder respond) const {
  // Checked on the full name before any lookup, so a refused call never reaches a component.
  if (!permissions_.allows(call.window, call.command)) {
    logging::warn(logging::targets::shell, "refused {} from window {}", call.command, call.window);
    return respond(fail(fmt::format("Command {} not allowed by ACL", call.command)));
  }
  // For "plugin:shell|open" the rest is "shell|open", which splits at index 5 into component
  // "shell" and command "open". Without a bar the call ends as not found.
  std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar != std::string_view::npos) {
    std::string_view component = rest.substr(0, bar);
    std::string_view command = rest.substr(bar + 1);
    for (const auto& plugin : plugins_) {
      if (plugin->name() != component) continue;
      auto keep = respond;
      if (plugin->handle(command, call.args, std::move(respond))) return;
      return keep(fail(not_found(call.command)));
    }
  }
  respond(fail(not_found(call.command)));
}

}  // namespace foldmix::shell
