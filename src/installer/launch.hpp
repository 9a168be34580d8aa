#pragma once

#include "common/result.hpp"

#include <string>

namespace foldmix::installer {

// Starts the application bundle at `path` with `open -a`; waits for `open`
// only, not for the application.
Result<void> launch_illustrator(const std::string& path);

}  // namespace foldmix::installer
