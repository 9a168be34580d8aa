#pragma once

// How a bundle's year is worked out, shared by the Info.plist reader and the
// filter after the scan.

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::detection {

// The highest year from 2030 down to 2018 whose digits occur in `path_text`.
std::optional<std::string> year_in_path(std::string_view path_text);

// The release year of a major version (25 → "2021" … 30 → "2026"), else "unknown".
std::string year_of_version(std::string_view version);

}  // namespace foldmix::detection
