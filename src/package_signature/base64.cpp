/*
 * Decodes padded Base64 in two passes: the first drops white space and bounds the size, the second
 * turns each four digits into three bytes through a lookup table built at compile time.
 */
#include "package_signature/base64.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace foldmix::package_signature {
namespace {

constexpr signed char kNotBase64 = -1;

constexpr std::array<signed char, 256> kValues = [] {
  std::array<signed char, 256> values{};
  values.fill(kNotBase64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return values;
}();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text, std::size_t max_bytes) {
  std::string digits;
  for (char c : text) {
    if (is_blank(c)) continue;
    // Checked as it grows, so a long text is not copied whole first.
    if (digits.size() / 4 * 3 > max_bytes + 3) return std::nullopt;
    digits += c;
  }
  if (digits.empty() || digits.size() % 4 != 0) return std::nullopt;
  // Only a trailing "=" or "==" counts as padding; an equals sign elsewhere reaches the table and
  // is refused as not Base64.
  const std::size_t padding = digits.ends_with("==") ? 2 : digits.ends_with('=') ? 1 : 0;
  const std::size_t length = digits.size() / 4 * 3 - padding;
  if (length > max_bytes) return std::nullopt;

  Bytes out;
  out.reserve(length);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < digits.size() - padding; ++i) {
    const signed char value = kValues[static_cast<unsigned char>(digits[i])];
    if (value == kNotBase64) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    // Four digits of 6 bits fill 24 bits, written high byte first; the group restarts at zero.
    if (i % 4 == 3) {
      out.push_back(static_cast<unsigned char>(group >> 16));
      out.push_back(static_cast<unsigned char>(group >> 8));
      out.push_back(static_cast<unsigned char>(group));
      group = 0;
    }
  }
  // The last group, short by its padding.
  if (padding == 2) {
    // "TQ==" leaves 19 and 16, so the group is 1232, and 1232 >> 4 is 77, "M".
    out.push_back(static_cast<unsigned char>(group >> 4));
  } else if (padding == 1) {
    // Three digits hold 18 bits: two bytes and 2 spare low bits.
    out.push_back(static_cast<unsigned char>(group >> 10));
    out.push_back(static_cast<unsigned char>(group >> 2));
  }
  return out;
}

}  // namespace foldmix::package_signature
