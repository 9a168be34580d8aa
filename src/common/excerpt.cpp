/*
 * Shortens text to a byte limit without splitting a UTF-8 character; both excerpt forms cut
 * through utf8_prefix and compare sizes to see whether dots are due.
 */
#include "common/excerpt.hpp"

#include "common/text.hpp"

#include <nlohmann/json.hpp>

namespace foldmix {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped: with a limit of 64 and a three-byte character at bytes 63
  // to 65, end moves back from 64 to 63.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string excerpt(std::string_view text) {
  const std::string_view kept = utf8_prefix(text, kExcerptBytes);
  return kept.size() < text.size() ? std::string(kept) + "..." : std::string(kept);
}

std::string quoted_excerpt(std::string_view text) {
  const std::string_view kept = utf8_prefix(text, kExcerptBytes);
  std::string out = nlohmann::json(lossy_utf8(kept)).dump();
  if (kept.size() < text.size()) out.insert(out.size() - 1, "...");
  return out;
}

}  // namespace foldmix
