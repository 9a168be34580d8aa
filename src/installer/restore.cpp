#include "installer/restore.hpp"

#include "common/text.hpp"
#include "installer/kept_versions.hpp"
#include "installer/manifest.hpp"
#include "installer/marker.hpp"
#include "installer/replace.hpp"
#include "installer/status.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;

// The marker's version, when it holds one.
std::optional<std::string> marked_version(const MarkerReading& marker) {
  if (marker.state != MarkerReading::State::version) return std::nullopt;
  return marker.text;
}

// The installed version, when the kept versions show that the previous one
// came before it: the current one is the marker's (or, with no version in
// the marker, the current one), or the current one cannot be read and the
// marker names another version than the previous one's.
std::optional<std::string> installed_after_previous(const KeptVersions& kept, const std::optional<std::string>& marked) {
  if (kept.current) {
    if (marked && *marked != kept.current->version()) return std::nullopt;
    return kept.current->version();
  }
  if (marked && *marked != kept.previous->version()) return marked;
  return std::nullopt;
}

Result<RestoreChoice> choice_from(const Places& places, const KeptVersions& kept) {
  auto status = get_plugin_status(places);
  if (!status) return fail(status.error());
  if (!status->installed) return fail(std::string(kNothingInstalledToRestore));
  if (kept.previous_unreadable) return fail(std::string(kPreviousVersionUnreadable));
  if (!kept.previous) return fail(std::string(kNoPreviousVersionKept));
  const auto marked = marked_version(read_marker(places.own_extension()));
  const auto installed = installed_after_previous(kept, marked);
  if (!installed) return fail(unknown_previous_version(marked));
  // The same version kept twice: there is no earlier one.
  if (*installed == kept.previous->version()) return fail(std::string(kNoPreviousVersionKept));
  return RestoreChoice{*installed, kept.previous->version(), kept.current.has_value()};
}

// Unpacks a kept package again. It was checked when it was first installed;
// it is checked again (that it is the extension, and its signatures), since
// it has lain on disk since. The marker records what it recorded then.
Result<InstallResult> put_back(const Places& places, const KeptVersion& version, std::optional<PackageSource> keep,
                               const PackagePins& pins) {
  const IncomingPackage package = version.incoming();
  const VersionOf kept_version = [&](const fs::path& unpacked) -> Result<std::string> {
    auto named = unpacked_extension_version(unpacked, package.name);
    if (!named) return logging::logged_failure(kTarget, named.error());
    return version.version();
  };
  auto replaced = replace_extension(places, package, kept_version, {}, keep, pins);
  if (!replaced) return fail(replaced.error());
  return InstallResult{*replaced};
}

}  // namespace

std::string unknown_previous_version(const std::optional<std::string>& installed) {
  return fmt::format("The kept versions do not show which version came before the installed one{}, so nothing was "
                     "restored",
                     installed ? ", " + *installed : "");
}

std::string no_installed_copy_kept(const std::optional<std::string>& installed) {
  return fmt::format("No kept copy of the installed version {}can be read", installed ? *installed + " " : "");
}

Result<RestoreChoice> restore_choice(const Places& places) {
  return choice_from(places, read_kept_versions(places));
}

nlohmann::ordered_json to_json(const RestoreChoice& restored) {
  return {{"version", restored.previous}, {"replaced", restored.installed}};
}

Result<RestoreChoice> restore_previous_version(const Places& places, const PackagePins& pins) {
  logging::info(kTarget, "Restoring the previous plugin version");
  // Refused before the lock when plainly impossible, so that nothing at all is written.
  if (auto possible = restore_choice(places); !possible) return logging::logged_failure(kTarget, possible.error());
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  const KeptVersions kept = read_kept_versions(places);
  auto choice = choice_from(places, kept);
  if (!choice) return logging::logged_failure(kTarget, choice.error());
  logging::info(kTarget, "Putting back version {} in place of {}", choice->previous, choice->installed);
  // Kept again as the newest version: the one that was current becomes the
  // previous one.
  auto restored = put_back(places, *kept.previous, PackageSource::kept, pins);
  if (!restored) return fail(restored.error());
  logging::info(kTarget, "Plugin version {} restored", restored->version);
  return choice;
}

Result<InstallResult> reinstall_current_version(const Places& places, const PackagePins& pins) {
  logging::info(kTarget, "Reinstalling the installed plugin version from its kept package");
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  const KeptVersions kept = read_kept_versions(places);
  if (kept.none()) return logging::logged_failure(kTarget, std::string(kNoCurrentVersionKept));
  const MarkerReading marker = read_marker(places.own_extension());
  const auto installed = kept_as_installed(kept, marker);
  if (installed.empty()) return logging::logged_failure(kTarget, no_installed_copy_kept(marked_version(marker)));
  // The kept version describes these very files already.
  auto reinstalled = put_back(places, *installed.front(), std::nullopt, pins);
  if (!reinstalled) return fail(reinstalled.error());
  logging::info(kTarget, "Plugin version {} reinstalled", reinstalled->version);
  return reinstalled;
}

}  // namespace foldmix::installer
