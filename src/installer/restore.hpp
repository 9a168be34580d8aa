#pragma once

// Putting a kept version back through the same replacement as an install:
// the previous one (restoring what was installed before) or the current one
// (over changed or missing files).

#include "common/result.hpp"
#include "installer/install.hpp"

#include <string>
#include <string_view>

namespace foldmix::installer {

inline constexpr std::string_view kNothingInstalledToRestore =
    "The Foldmix Plugin is not installed, so there is no earlier version to restore";
inline constexpr std::string_view kNoPreviousVersionKept =
    "No earlier version of the Foldmix Plugin is kept, so there is nothing to restore";
inline constexpr std::string_view kNoCurrentVersionKept =
    "No package of the installed Foldmix Plugin is kept to reinstall it from";

// The versions a restore would trade.
struct RestoreChoice {
  std::string installed;  // the current kept version's
  std::string previous;
};

// What restore_previous_version would do. Only reads; fails with
// kNothingInstalledToRestore or kNoPreviousVersionKept.
Result<RestoreChoice> restore_choice(const Places& places);

// Puts the previous kept version back whole, with its marker, and switches
// the debug mode on; the version that was current becomes the previous one.
// Returns the versions traded. Fails as restore_choice does, changing nothing.
Result<RestoreChoice> restore_previous_version(const Places& places, const PackagePins& pins = build_package_pins());

// {"version": the restored version, "replaced": the one it replaced}.
nlohmann::ordered_json to_json(const RestoreChoice& restored);

// Puts the current kept version back whole. Fails with
// kNoCurrentVersionKept, changing nothing, when there is none.
Result<InstallResult> reinstall_current_version(const Places& places, const PackagePins& pins = build_package_pins());

}  // namespace foldmix::installer
