#pragma once

// Putting a kept version back through the same replacement as an install:
// the previous one (restoring what was installed before) or the current one
// (over changed or missing files).

#include "common/result.hpp"
#include "installer/install.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

inline constexpr std::string_view kNothingInstalledToRestore =
    "The Foldmix Plugin is not installed, so there is no earlier version to restore";
inline constexpr std::string_view kNoPreviousVersionKept =
    "No earlier version of the Foldmix Plugin is kept, so there is nothing to restore";
inline constexpr std::string_view kNoCurrentVersionKept =
    "No package of the installed Foldmix Plugin is kept to reinstall it from";
inline constexpr std::string_view kPreviousVersionUnreadable =
    "The kept copy of the version installed before this one cannot be read, so there is nothing to restore";

// "The kept versions do not show which version came before the installed
// one, 3.0.0, so nothing was restored"; the version is left out when the
// marker names none.
std::string unknown_previous_version(const std::optional<std::string>& installed);

// "No kept copy of the installed version 3.0.0 can be read"; the version is
// left out when the marker names none.
std::string no_installed_copy_kept(const std::optional<std::string>& installed);

// The versions a restore would trade.
struct RestoreChoice {
  std::string installed;  // the marker's, which the current kept version holds
  std::string previous;
  // Whether the installed version's kept copy can be read, so that it can
  // be restored the same way afterwards.
  bool installed_kept = true;
};

// What restore_previous_version would do: the previous kept version, when
// the marker shows that it came before the installed one (the current kept
// version is the marker's, or cannot be read and the previous one is not the
// marker's) and is another version. Only reads; fails with
// kNothingInstalledToRestore, kNoPreviousVersionKept,
// kPreviousVersionUnreadable or unknown_previous_version's text.
Result<RestoreChoice> restore_choice(const Places& places);

// Puts the previous kept version back whole, with its marker, and switches
// the debug mode on; the version that was current becomes the previous one.
// Returns the versions traded. Fails as restore_choice does, changing nothing.
Result<RestoreChoice> restore_previous_version(const Places& places, const PackagePins& pins = build_package_pins());

// {"version": the restored version, "replaced": the one it replaced}.
nlohmann::ordered_json to_json(const RestoreChoice& restored);

// Puts the kept version of the installed one (kept_as_installed) back whole.
// Fails, changing nothing, with kNoCurrentVersionKept when nothing is kept,
// and with no_installed_copy_kept's text when no kept version of the
// installed one can be read.
Result<InstallResult> reinstall_current_version(const Places& places, const PackagePins& pins = build_package_pins());

}  // namespace foldmix::installer
