#pragma once

// The build and test tools a test runs itself (python3, minisign, tar,
// unzip, xmlsec1, base64, a probe): looked up through this process's PATH
// and started with its own HOME, as a shell would start them.

#include "platform/tools.hpp"

#include <cstdlib>

namespace foldmix::testing {

inline platform::Tools build_tools() {
  const char* home = std::getenv("HOME");
  return {.folders = platform::tool_folders_from_environment(), .home = home != nullptr ? home : ""};
}

}  // namespace foldmix::testing
