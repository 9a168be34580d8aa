#include "platform/child_environment.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace foldmix::platform {
namespace {

constexpr std::array<std::string_view, 4> kKeptNames = {"HOME", "USER", "LOGNAME", "LANG"};
constexpr std::string_view kLocalePrefix = "LC_";

bool allowed(std::string_view name) {
  if (std::ranges::find(kKeptNames, name) != kKeptNames.end()) return true;
  return name.size() > kLocalePrefix.size() && name.starts_with(kLocalePrefix);
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> allow_listed_environment(const char* const* current,
                                                  const std::optional<std::filesystem::path>& own_temp) {
  std::vector<std::string> environment;
  for (const char* const* entry = current; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.find('=') == std::string_view::npos || !allowed(name_of(text))) continue;
    // The first of a name is the one getenv reads; a later one would be a second meaning.
    const bool seen = std::ranges::any_of(environment, [&](const std::string& kept) {
      return name_of(kept) == name_of(text);
    });
    if (!seen) environment.emplace_back(text);
  }
  environment.push_back(std::string("PATH=") + kSystemPath);
  if (own_temp) environment.push_back("TMPDIR=" + own_temp->string());
  return environment;
}

}  // namespace foldmix::platform
