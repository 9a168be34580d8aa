/*
 * Reads unsigned decimal numbers, reporting failure as an empty optional.
 */
#include "common/unsigned_decimal.hpp"

#include <charconv>

namespace foldmix {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars stops at the first character that is no digit, so "12a" leaves `end` short of the
  // text's end and is refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> major_version(std::string_view version) {
  return parse_u32(version.substr(0, version.find('.')));
}

}  // namespace foldmix
