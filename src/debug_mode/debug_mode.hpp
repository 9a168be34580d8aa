#pragma once

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::debug_mode {

// Switches PlayerDebugMode on or off for the CSXS versions of the detected
// Illustrator installations in `applications_dir`, with the `defaults` that
// `tools` finds. The text names the versions written.
Result<std::string> set_debug_mode(const platform::Tools& tools, bool enable,
                                   const std::filesystem::path& applications_dir);

// Switches PlayerDebugMode on in every CSXS domain (kCsxsDomains), newest
// first, whichever Illustrators are installed: the install's step that lets
// the host load the unsigned extension. Each domain's outcome is logged
// under `log_target`, the caller's own. Only a `defaults` that cannot be
// started is an error.
Result<void> enable_unsigned_extensions(const platform::Tools& tools, std::string_view log_target);

}  // namespace foldmix::debug_mode
