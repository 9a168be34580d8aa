#pragma once

// Finding the Illustrator installations in the applications folder and
// reading the version out of a bundle's Info.plist.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace foldmix::detection {

struct IllustratorInfo {
  std::string year;     // four digits, or "unknown"
  std::string version;  // CFBundleShortVersionString, or "unknown"
  std::string path;     // the bundle's path as display text

  bool operator==(const IllustratorInfo&) const = default;
};

// {"year", "version", "path"} in that order. Only ordered_json is served:
// nlohmann::json keeps its members sorted by name, so converting a record to
// it does not compile rather than silently reordering.
void to_json(nlohmann::ordered_json& json, const IllustratorInfo& info);

inline constexpr const char* kNotInstalled =
    "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud.";

// An Info.plist larger than this is refused unread; real ones are tens of KiB.
inline constexpr std::uintmax_t kMaxInfoPlistBytes = 4 * 1024 * 1024;

// Every Illustrator bundle under `applications_dir` whose year is 2019 or
// later, newest first (discovery order within a year); kNotInstalled when
// there is none.
Result<std::vector<IllustratorInfo>> detect_illustrator(const std::filesystem::path& applications_dir);

// Reads an XML or binary Info.plist; the year comes from `bundle_path`'s text
// or, failing that, from the major version. Logs why it fails.
Result<IllustratorInfo> read_macos_info_plist(const std::filesystem::path& plist_path,
                                              const std::filesystem::path& bundle_path);

}  // namespace foldmix::detection
