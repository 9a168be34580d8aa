#pragma once

// The version tests hand the code where a program's main hands its own (the
// window's identity and updater, the command table, the diagnostic report).

#include <string_view>

namespace foldmix::testing {

inline constexpr std::string_view kProgramVersion = "0.0.54";

}  // namespace foldmix::testing
