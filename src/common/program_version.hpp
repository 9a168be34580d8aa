#pragma once

#include <string_view>

namespace foldmix {

// The product version of this program. Each executable links the build-info
// library that defines it, so one build tree can hold programs of two
// versions (the self-update test installs one over the other).
std::string_view program_version();

}  // namespace foldmix
