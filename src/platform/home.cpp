/*
 * Finds the home folder, reading the account database only when the environment gives no answer.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace foldmix::platform {
namespace {

std::optional<std::filesystem::path> account_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no size to suggest, hence the fallback. The strings of `entry`
  // point into this buffer, so the path is copied out before returning.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with a null `found`.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return account_home();
}

}  // namespace foldmix::platform
