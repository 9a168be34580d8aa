#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <string>

namespace foldmix::debug_mode {

// Switches PlayerDebugMode on or off for the CSXS versions of the detected
// Illustrator installations. The text names the versions written.
Result<std::string> set_debug_mode(bool enable);
Result<std::string> set_debug_mode(bool enable, const std::filesystem::path& applications_dir);

}  // namespace foldmix::debug_mode
