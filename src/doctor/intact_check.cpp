// Whether the installed files are still the ones the install put in place,
// by the list of their digests kept with the installed version.

#include "common/text.hpp"
#include "doctor/checks.hpp"
#include "installer/file_list.hpp"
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

// The kept version whose file list the installed copy matches: the current
// one, or one an install left pending right after its swap.
const installer::KeptVersion* kept_version_installed(const Findings& findings) {
  const auto& kept = findings.kept;
  if (!holds_installed_copy(findings) || !kept.current) return nullptr;
  const auto& own = findings.own_folder;
  // An install that ended right after its swap left its list pending.
  for (const auto* version : {&kept.current, &kept.pending})
    if (*version && installer::compare_files(*own, (*version)->list).none()) return &**version;
  return nullptr;
}

}  // namespace

Check check_intact(const Findings& findings) {
  if (auto reason = why_skipped(findings, false)) return skipped(kId, kSubject, *reason);
  const auto& kept = findings.kept;
  if (!kept.current)
    return skipped(kId, kSubject,
                   "no list of the installed files was kept (an installation by hand, or from "
                   "before the installer kept one)");
  if (!holds_installed_copy(findings))
    return skipped(kId, kSubject, "the installer's own folder does not hold the extension");
  if (const installer::KeptVersion* installed = kept_version_installed(findings))
    return passed(kId, fmt::format("All {} files of version {} are as installed", installed->list.files.size(),
                                   shown(installed->version())));
  const installer::FileList& list = kept.current->list;
  const auto differences = installer::compare_files(*findings.own_folder, list);
  return failed(
      kId,
      fmt::format("{} changed and {} missing of the {} files version {} installed: {}", differences.changed.size(),
                  differences.missing.size(), list.files.size(), shown(list.version), named_files(differences)),
      kRepairFix);
}

}  // namespace foldmix::doctor
