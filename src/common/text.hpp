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

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when
// the bytes there are no valid sequence.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// Checks text that comes in pieces: whether all of it together is valid
// UTF-8, when a sequence may be split between two pieces.
class Utf8Checker {
 public:
  // False once the text so far cannot be valid.
  bool add(std::string_view piece);
  // Whether the whole text is valid: no sequence was left unfinished.
  bool finish() const { return valid_ && pending_.empty(); }

 private:
  std::string pending_;  // the start of a sequence the next piece finishes
  bool valid_ = true;
};

// The text without white space at either end, in the Unicode sense: ASCII
// blanks and line ends plus the non-ASCII spaces UTF-8 can hold.
std::string trim_white_space(std::string_view text);

// The text without any of the ASCII characters in `blanks` at either end,
// or at its end only: for formats that say which blanks they allow.
std::string_view trim_blanks(std::string_view text, std::string_view blanks);
std::string_view trim_blanks_end(std::string_view text, std::string_view blanks);

// The text quoted as a present optional value is logged: Some("...") with
// double quotes, backslashes and control characters escaped.
std::string quoted_as_some(std::string_view text);

}  // namespace foldmix
