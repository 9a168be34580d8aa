#pragma once

#include <filesystem>
#include <optional>

namespace foldmix::platform {

// The path of the running program's executable file.
std::optional<std::filesystem::path> current_executable();

// Whether `path` (links followed) is a plain file this process may run.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace foldmix::platform
