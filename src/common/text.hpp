#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix {

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, one replacement per maximal invalid sequence.
std::string lossy_utf8(std::string_view bytes);

// A path as display text (invalid UTF-8 replaced).
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool is_valid_utf8(std::string_view bytes);

// The text without white space at either end, in the Unicode sense: ASCII
// blanks and line ends plus the non-ASCII spaces UTF-8 can hold.
std::string trim_white_space(std::string_view text);

// The text quoted as a present optional value is logged: Some("...") with
// double quotes, backslashes and control characters escaped.
std::string quoted_as_some(std::string_view text);

}  // namespace foldmix
