#pragma once

#include <filesystem>
#include <optional>

namespace foldmix::platform {

// The user's home folder: HOME when set and not empty, otherwise the home
// directory of the current user's account entry; nothing when neither exists.
std::optional<std::filesystem::path> home_dir();

inline constexpr const char* kNoHomeDirectory = "Could not determine home directory";

}  // namespace foldmix::platform
