// Whether the installed files are still the ones the install put in place,
// by the list of their digests kept with the installed version.

#include "common/text.hpp"
#include "doctor/checks.hpp"
#include "installer/file_list.hpp"
#include "installer/marker.hpp"
#include "installer/places.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace foldmix::doctor {
namespace {

constexpr std::string_view kId = "intact";
constexpr std::string_view kSubject = "Installed files";
// Named in the summary; the rest are counted.
constexpr std::size_t kNamesShown = 3;

std::string named_files(const installer::FileDifferences& differences) {
  std::vector<std::string> names;
  for (const auto* paths : {&differences.changed, &differences.missing})
    for (const auto& path : *paths)
      if (names.size() < kNamesShown) names.push_back(shown(path));
  const std::size_t total = differences.changed.size() + differences.missing.size();
  return fmt::format("{}{}", fmt::join(names, ", "), total > names.size() ? ", …" : "");
}

bool holds_installed_copy(const Findings& findings) {
  return findings.installed && findings.own_folder && findings.installed->folder == *findings.own_folder;
}

// The kept version of the installed one whose file list the installed copy
// matches.
const installer::KeptVersion* matching(const std::vector<const installer::KeptVersion*>& installed,
                                       const std::filesystem::path& folder) {
  for (const installer::KeptVersion* version : installed)
    if (installer::compare_files(folder, version->list).none()) return version;
  return nullptr;
}

}  // namespace

Check check_intact(const Findings& findings) {
  if (auto reason = why_skipped(findings, false)) return skipped(kId, kSubject, *reason);
  const auto& kept = findings.kept;
  if (kept.none())
    return skipped(kId, kSubject,
                   "no list of the installed files was kept (an installation by hand, or from "
                   "before the installer kept one)");
  if (!holds_installed_copy(findings))
    return skipped(kId, kSubject, "the installer's own folder does not hold the extension");
  const installer::MarkerReading marker = installer::read_marker(*findings.own_folder);
  const auto installed = installer::kept_as_installed(kept, marker);
  // Another version's list would call the installed files changed, and a
  // repair would put that version in their place.
  if (installed.empty()) {
    const bool marked = marker.state == installer::MarkerReading::State::version;
    return warned(kId,
                  fmt::format("The installed files cannot be checked: no kept list of the installed version {}can "
                              "be read",
                              marked ? shown(marker.text) + " " : ""),
                  kReinstallFix);
  }
  if (const installer::KeptVersion* same = matching(installed, *findings.own_folder))
    return passed(kId, fmt::format("All {} files of version {} are as installed", same->list.files.size(),
                                   shown(same->version())));
  const installer::FileList& list = installed.front()->list;
  const auto differences = installer::compare_files(*findings.own_folder, list);
  return failed(
      kId,
      fmt::format("{} changed and {} missing of the {} files version {} installed: {}", differences.changed.size(),
                  differences.missing.size(), list.files.size(), shown(list.version), named_files(differences)),
      kRepairFix);
}

}  // namespace foldmix::doctor
