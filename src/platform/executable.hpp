#pragma once

#include <filesystem>
#include <optional>

namespace foldmix::platform {

// The path of the running program's executable file.
std::optional<std::filesystem::path> current_executable();

}  // namespace foldmix::platform
