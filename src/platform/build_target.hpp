#pragma once

// The operating system and processor the program was built for, as the
// start line and the diagnostic report name them.

#include <string>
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

// The target name self-updates are published under: "darwin-x86_64",
// "linux-x86_64", ...
inline std::string update_target() {
#if defined(__APPLE__)
  return "darwin-" + std::string(build_arch());
#else
  return std::string(build_os()) + "-" + std::string(build_arch());
#endif
}

}  // namespace foldmix::platform
