/*
 * Judges an address by its text alone, one rule after another, without resolving the host or
 * decoding escapes.
 */
#include "update/https_address.hpp"

#include <algorithm>
#include <cctype>

namespace foldmix::update {

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return false;
  const std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first "/", "?" or "#", so an "@" later in the path is allowed.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority[0] != ':' && authority.find('@') == std::string_view::npos;
}

}  // namespace foldmix::update
