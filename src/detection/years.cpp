/*
 * Derives a year as text, either by searching a path for its digits or by adding a fixed offset to
 * a major version.
 */
#include "detection/years.hpp"

#include "common/unsigned_decimal.hpp"

namespace foldmix::detection {

std::optional<std::string> year_in_path(std::string_view path_text) {
  for (int year = 2030; year >= 2018; --year) {
    std::string digits = std::to_string(year);
    if (path_text.find(digits) != std::string_view::npos) return digits;
  }
  return std::nullopt;
}

// Major 29 gives 29 + 1996 = 2025.
std::string year_of_version(std::string_view version) {
  const auto major = major_version(version);
  // Major 25 was the 2021 release; one major a year since.
  if (major && *major >= 25 && *major <= 30) return std::to_string(*major + 1996);
  return "unknown";
}

}  // namespace foldmix::detection
