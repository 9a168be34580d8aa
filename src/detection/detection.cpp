/*
 * Looks for bundles under the applications folder in several passes and hands each candidate to
 * read_macos_info_plist. Records that could be read gather in one Findings, which drops a path met
 * twice. detect_illustrator then filters them by year and sorts them newest first. A bundle that
 * cannot be read is skipped, so the only error returned is that nothing was left after filtering.
 */
#include "detection/detection.hpp"

#include "common/text.hpp"
#include "common/unsigned_decimal.hpp"
#include "detection/years.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace foldmix::detection {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBundlePrefix = "Adobe Illustrator";
constexpr const char* kInnerBundle = "Adobe Illustrator.app";
constexpr std::uint32_t kOldestYear = 2019;

// Whether the path's metadata can be read, links followed.
bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

fs::path info_plist_of(const fs::path& bundle) { return bundle / "Contents" / "Info.plist"; }

// The text serves only for comparing names; the entry's own path goes on to the file calls
// unchanged.
std::string entry_name(const fs::path& entry) { return lossy_utf8(entry.filename().native()); }

// The folder's entries in listing order; none when it cannot be listed. An
// error part-way through ends the listing there.
std::vector<fs::path> list_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // A range-for would advance with the throwing operator++; increment(ec) reports through ec
  // instead.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

// Keeps the first record found for each bundle path.
class Findings {
 public:
  void offer(IllustratorInfo info) {
    // The set copies the path before the record is moved away. Paths are compared as text, so a
    // bundle reached through two different paths gives two records.
    if (!accepted_.insert(info.path).second) return;
    records_.push_back(std::move(info));
  }
  std::vector<IllustratorInfo> take() { return std::move(records_); }

 private:
  std::unordered_set<std::string> accepted_;
  std::vector<IllustratorInfo> records_;
};

void try_bundle(const fs::path& bundle, Findings& findings) {
  const fs::path plist = info_plist_of(bundle);
  // read_macos_info_plist logs a warning when it fails; this test lets a bundle without an
  // Info.plist pass quietly.
  if (!metadata_readable(plist)) return;
  if (auto info = read_macos_info_plist(plist, bundle)) findings.offer(std::move(*info));
}

// "Adobe Illustrator 2024.app" directly in the folder.
void scan_named_bundles(const std::vector<fs::path>& entries, Findings& findings) {
  for (const auto& entry : entries) {
    const std::string name = entry_name(entry);
    if (name.starts_with(kBundlePrefix) && name.ends_with(".app")) try_bundle(entry, findings);
  }
}

// Probes one path without listing the folder, so it works even where the listing fails.
// scan_bundle_folders usually meets the same bundle again, and Findings drops that second record.
void scan_fixed_bundle(const fs::path& applications_dir, Findings& findings) {
  const fs::path bundle = applications_dir / "Adobe Illustrator 2025" / kInnerBundle;
  if (metadata_readable(bundle)) try_bundle(bundle, findings);
}

// "Adobe Illustrator 2024/Adobe Illustrator.app", the installer's usual layout.
void scan_bundle_folders(const std::vector<fs::path>& entries, Findings& findings) {
  for (const auto& entry : entries) {
    if (!entry_name(entry).starts_with(kBundlePrefix) || !is_folder(entry)) continue;
    const fs::path bundle = entry / kInnerBundle;
    if (metadata_readable(bundle)) try_bundle(bundle, findings);
  }
}

// The order of the passes is the discovery order, which the stable sort later keeps within a year.
std::vector<IllustratorInfo> scan(const fs::path& applications_dir) {
  Findings findings;
  scan_named_bundles(list_entries(applications_dir), findings);
  scan_fixed_bundle(applications_dir, findings);
  scan_bundle_folders(list_entries(applications_dir), findings);
  return findings.take();
}

// The records being sorted have already had their year parsed in keep_supported, so the zero is
// only a fallback.
std::uint32_t year_or_zero(const IllustratorInfo& info) { return parse_u32(info.year).value_or(0); }

std::vector<IllustratorInfo> keep_supported(std::vector<IllustratorInfo> found) {
  std::vector<IllustratorInfo> kept;
  for (auto& info : found) {
    const auto year = parse_u32(info.year);
    if (!year) {
      logging::debug(logging::targets::detection, "Filtering out Illustrator with unknown year at {}", info.path);
      continue;
    }
    // year_in_path can answer 2018, which is dropped here without a log line.
    if (*year >= kOldestYear) kept.push_back(std::move(info));
  }
  // Must be a stable sort: two 2024 bundles stay in the order they were found.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return year_or_zero(a) > year_or_zero(b); });
  return kept;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const IllustratorInfo& info) {
  // Replaces whatever the value held, so the keys below are the only ones and keep their order of
  // insertion.
  json = nlohmann::ordered_json::object();
  json["year"] = info.year;
  json["version"] = info.version;
  json["path"] = info.path;
}

Result<std::vector<IllustratorInfo>> detect_illustrator(const fs::path& applications_dir) {
  std::vector<IllustratorInfo> found = scan(applications_dir);

  logging::info(logging::targets::detection, "Detected {} Illustrator installation(s) before filtering", found.size());
  for (const auto& info : found)
    logging::debug(logging::targets::detection, "  Found: Illustrator {} (v{}) at {}", info.year, info.version,
                   info.path);

  std::vector<IllustratorInfo> kept = keep_supported(std::move(found));
  if (kept.empty()) {
    logging::warn(logging::targets::detection, "No Illustrator installations found after filtering");
    return fail(kNotInstalled);
  }
  logging::info(logging::targets::detection, "{} Illustrator installation(s) after filtering", kept.size());
  return kept;
}

}  // namespace foldmix::detection
