#pragma once

// The one rule for a version number, wherever one is read: a package's
// manifest, the version marker in the extension folder, a kept version's
// file list. What passes goes into the marker, the log and the window as it
// is: "1.2.3", "2.0.0-beta.1", "1.0+build_7".

#include <cstddef>
#include <string_view>

namespace foldmix {

inline constexpr std::size_t kMaxVersionBytes = 64;

// The rule in words, for error texts that say why a text is refused.
inline constexpr std::string_view kVersionNumberRule = "letters, digits and . - + _, at most 64 of them";

// 1 to kMaxVersionBytes ASCII letters, digits and ". - + _".
bool is_version_number(std::string_view text);

}  // namespace foldmix
