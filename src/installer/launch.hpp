#pragma once

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <string>

namespace foldmix::installer {

// Starts the application bundle at `path` with `open -a`, the `open` that
// `tools` finds; waits for `open` only, not for the application.
Result<void> launch_illustrator(const platform::Tools& tools, const std::string& path);

}  // namespace foldmix::installer
