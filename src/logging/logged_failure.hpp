#pragma once

// A failure the log keeps word for word: logged as an error under its
// module's target, then handed back as the operation's result.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace foldmix::logging {

// Logs `message` at level Error under `target` and returns it as the failure.
Error logged_failure(std::string_view target, std::string message);

}  // namespace foldmix::logging
