#pragma once

// Which plug-in component commands the page in which window may call.

#include <set>
#include <string>
#include <string_view>

namespace foldmix::shell {

class PermissionList {
 public:
  PermissionList& window(std::string label);
  PermissionList& allow(std::string command);

  bool allows(std::string_view window, std::string_view command) const;

 private:
  std::set<std::string, std::less<>> windows_;
  std::set<std::string, std::less<>> commands_;
};

}  // namespace foldmix::shell
