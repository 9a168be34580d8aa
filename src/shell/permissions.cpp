/*
 * Permits a command only if both the window label and the command were added before; an empty list
 * refuses everything.
 */
#include "shell/permissions.hpp"

namespace foldmix::shell {

PermissionList& PermissionList::window(std::string label) {
  windows_.insert(std::move(label));
  return *this;
}

PermissionList& PermissionList::allow(std::string command) {
  commands_.insert(std::move(command));
  return *this;
}

// The sets are independent: every listed window may call every listed command.
bool PermissionList::allows(std::string_view window, std::string_view command) const {
  return windows_.contains(window) && commands_.contains(command);
}

}  // namespace foldmix::shell
