#pragma once

// The whole environment of a program started for an account this process
// took on from root: who the account is, its locale, the system's own PATH,
// and nothing else of what the process was started with (tokens, agent and
// bus sockets, the folders of the account that started it).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::platform {

// The system's tool folders, the PATH such a program gets.
inline constexpr const char* kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// "NAME=value" entries: HOME, USER, LOGNAME, LANG and LC_* as `current`
// (a null-terminated environment block) has them, PATH set to kSystemPath,
// and TMPDIR only as `own_temp`, the account's own temporary folder where
// the system names one (platform/user_temp_dir).
std::vector<std::string> allow_listed_environment(const char* const* current,
                                                  const std::optional<std::filesystem::path>& own_temp);

}  // namespace foldmix::platform
