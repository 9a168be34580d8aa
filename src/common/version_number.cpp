/*
 * Accepts or refuses a version text by its length and an explicit ASCII set, so the locale has no
 * influence on the answer.
 */
#include "common/version_number.hpp"

#include <algorithm>

namespace foldmix {

bool is_version_number(std::string_view text) {
  static_assert(kMaxVersionBytes == 64, "keep kVersionNumberRule in step");
  if (text.empty() || text.size() > kMaxVersionBytes) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '_';
  });
}

}  // namespace foldmix
