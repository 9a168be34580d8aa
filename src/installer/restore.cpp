#include "installer/restore.hpp"

#include "common/text.hpp"
#include "installer/kept_versions.hpp"
#include "installer/manifest.hpp"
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

Result<RestoreChoice> choice_from(const Places& places, const KeptVersions& kept) {
  auto status = get_plugin_status(places);
  if (!status) return fail(status.error());
  if (!status->installed) return fail(std::string(kNothingInstalledToRestore));
  if (!kept.current || !kept.previous) return fail(std::string(kNoPreviousVersionKept));
  return RestoreChoice{kept.current->version(), kept.previous->version()};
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
  if (!kept.current) return logging::logged_failure(kTarget, std::string(kNoCurrentVersionKept));
  // The kept version describes these very files already.
  auto reinstalled = put_back(places, *kept.current, std::nullopt, pins);
  if (!reinstalled) return fail(reinstalled.error());
  logging::info(kTarget, "Plugin version {} reinstalled", reinstalled->version);
  return reinstalled;
}

}  // namespace foldmix::installer
