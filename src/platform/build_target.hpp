#pragma once

// The operating system and processor the program was built for, as the
// start line and the diagnostic report name them.

#include <string_view>

namespace foldmix::platform {

constexpr std::string_view build_os() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace foldmix::platform
