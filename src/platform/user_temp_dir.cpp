/*
 * Asks macOS for the current user's own temporary folder and answers nothing on other platforms.
 */
#include "platform/user_temp_dir.hpp"

#if defined(__APPLE__)
#include <unistd.h>

#include <string>
#endif

namespace foldmix::platform {

#if defined(__APPLE__)

std::optional<std::filesystem::path> user_temp_dir() {
  // Without a buffer confstr only returns the size needed, counting the terminating NUL: 0 means
  // no value, 1 an empty one.
  const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::string folder(size, '\0');
  if (::confstr(_CS_DARWIN_USER_TEMP_DIR, folder.data(), folder.size()) != size) return std::nullopt;
  folder.pop_back();  // the terminating NUL
  return std::filesystem::path(folder);
}

#else

std::optional<std::filesystem::path> user_temp_dir() { return std::nullopt; }

#endif

}  // namespace foldmix::platform
