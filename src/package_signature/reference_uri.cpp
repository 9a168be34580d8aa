/*
 * Converts between file paths and the percent-encoded URIs that name them, byte by byte and
 * without judging whether the bytes are UTF-8 or a plain path.
 */
#include "package_signature/reference_uri.hpp"

namespace foldmix::package_signature {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri;
  uri.reserve(path.size());
  for (char c : path) {
    if (is_unreserved(c) || c == '/') {
      uri += c;
      continue;
    }
    // A plain char may be negative, and shifting it would give an index outside kHex. The byte
    // 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    uri += '%';
    uri += kHex[byte >> 4];
    uri += kHex[byte & 0xF];
  }
  return uri;
}

std::optional<std::string> percent_decoded(std::string_view uri) {
  std::string bytes;
  bytes.reserve(uri.size());
  for (std::size_t at = 0; at < uri.size(); ++at) {
    if (uri[at] != '%') {
      bytes += uri[at];
      continue;
    }
    // A missing character counts as a bad digit, so "a%4" is refused without reading past the end.
    const int high = at + 1 < uri.size() ? hex_value(uri[at + 1]) : -1;
    const int low = at + 2 < uri.size() ? hex_value(uri[at + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    // Together with the loop's own step this passes all three characters. Decoded bytes are not
    // looked at again: "%2540" gives "%40", not "@".
    at += 2;
  }
  return bytes;
}

}  // namespace foldmix::package_signature
