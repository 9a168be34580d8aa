#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace foldmix {

// An unsigned decimal number in the 32-bit range: digits only, with an
// optional leading "+". Empty text, a lone sign, any other character or a
// value beyond the range give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The major version: the number before the first "." (the whole text when
// there is none), read by parse_u32.
std::optional<std::uint32_t> major_version(std::string_view version);

}  // namespace foldmix
