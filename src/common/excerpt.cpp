#include "common/excerpt.hpp"

#include "common/text.hpp"

#include <nlohmann/json.hpp>

namespace foldmix {
namespace {

std::string_view cut(std::string_view text) {
  if (text.size() <= kExcerptBytes) return text;
  std::size_t end = kExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string excerpt(std::string_view text) {
  const std::string_view kept = cut(text);
  return kept.size() < text.size() ? std::string(kept) + "..." : std::string(kept);
}

std::string quoted_excerpt(std::string_view text) {
  const std::string_view kept = cut(text);
  std::string out = nlohmann::json(lossy_utf8(kept)).dump();
  if (kept.size() < text.size()) out.insert(out.size() - 1, "...");
  return out;
}

}  // namespace foldmix
