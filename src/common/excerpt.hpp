#pragma once

// Values from outside quoted in failure texts: long ones are cut short, so a
// hostile value cannot flood a message or a log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace foldmix {

inline constexpr std::size_t kExcerptBytes = 64;

// The text's first `max_bytes` bytes, backed off to the start of a UTF-8
// sequence so that no character is split; the whole text when it is no
// longer.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text as it is, or its first kExcerptBytes bytes (backed off to the
// start of a UTF-8 sequence) followed by "...".
std::string excerpt(std::string_view text);

// The excerpt as a JSON string: quoted and escaped, invalid UTF-8 replaced,
// with "..." inside the quotes when cut.
std::string quoted_excerpt(std::string_view text);

}  // namespace foldmix
