#include "installer/replace.hpp"

#include "common/text.hpp"
#include "debug_mode/debug_mode.hpp"
#include "installer/marker.hpp"
#include "installer/package_archive.hpp"
#include "installer/staging.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;

// A folder, a link (removed itself, not its target) or nothing may stand at
// the destination; anything else is refused before the package is unpacked.
Result<void> check_old_folder(const fs::path& destination) {
  std::error_code ec;
  const auto old = fs::symlink_status(destination, ec);
  if (!fs::exists(old) || fs::is_symlink(old) || fs::is_directory(old)) return {};
  return logging::logged_failure(kTarget, fmt::format("Failed to remove old plugin directory: {}", os_error(ENOTDIR)));
}

// Puts the unpacked extension in place of the old one in one step; the old
// one, now at the staging path, goes with the staging folder.
Result<void> swap_in(platform::TempFolder& staging, const fs::path& destination) {
  std::error_code ec;
  const bool replacing = fs::exists(fs::symlink_status(destination, ec));
  if (replacing) logging::info(kTarget, "Removing old plugin directory");
  if (auto placed = put_in_place(staging.path(), destination); !placed) {
    if (replacing)
      return logging::logged_failure(kTarget, fmt::format("Failed to remove old plugin directory: {}", placed.error()));
    return fail(fmt::format("Failed to create directory {}: {}", path_text(destination), placed.error()));
  }
  if (!replacing) staging.release();
  return {};
}

// Makes the staging folder beside the extensions folder, sweeping what
// killed runs left there.
Result<platform::TempFolder> prepare_staging(const Places& places) {
  const fs::path extensions = places.extensions();
  logging::info(kTarget, "CEP extensions directory: {}", path_text(extensions));
  std::error_code ec;
  fs::create_directories(extensions, ec);
  if (ec) return fail(fmt::format("Failed to create extensions directory: {}", ec.message()));
  auto parent = staging_parent(extensions);
  if (!parent) return fail(fmt::format("Failed to create extensions directory: {}", parent.error()));
  sweep_leftovers(*parent, places.temp());
  auto staging = make_staging_folder(*parent);
  if (!staging) return fail(fmt::format("Failed to create temp dir: {}", staging.error()));
  return staging;
}

// Keeps the package and the list of what is about to be swapped in; a
// failure here fails the install before anything installed changes.
Result<std::optional<PendingVersion>> keep_version(const Places& places, const IncomingPackage& package, std::optional<PackageSource> keep,
                                                   const FileList& list) {
  if (!keep) return std::optional<PendingVersion>();
  const auto signature = package.detached_signature ? std::optional(*package.detached_signature) : std::nullopt;
  auto pending = PendingVersion::prepare(places, package.file, *keep, list, signature);
  if (!pending)
    return logging::logged_failure(kTarget,
                                   fmt::format("Failed to keep version {}: {}", list.version, pending.error()));
  logging::info(kTarget, "Kept the package and the list of its files for a later restore");
  return std::optional<PendingVersion>(std::move(*pending));
}

// The files about to be put in place, from the digests the extraction made
// and the marker's bytes.
Result<FileList> staged_file_list(const zip::Unpacked& unpacked, const std::string& version) {
  auto marker = listed_bytes(std::string(kVersionMarker), version);
  if (!marker) return fail(fmt::format("Failed to list the installed files: {}", marker.error()));
  return FileList{version, unpacked_files(unpacked.files, *marker)};
}

// Unpacks the package into the staging folder once its entries are the
// ones its signature lists: a package refused for them writes nothing.
Result<zip::Unpacked> unpack_listed(const IncomingPackage& package, const fs::path& staging,
                                    const fs::path& destination) {
  auto archive = open_package(package.file);
  if (!archive) return fail(archive.error());
  if (auto listed = check_listed_entries(package, *archive); !listed) return fail(listed.error());
  return unpack_package(*archive, staging, {.shown_as = destination});
}

// After the swap the kept version becomes the current one. The install has
// succeeded by then: a failure is only logged, and the next change run
// records it.
void record_kept(std::optional<PendingVersion>& pending) {
  if (!pending) return;
  if (auto recorded = pending->record(); !recorded)
    logging::warn(kTarget, "Could not record the kept version: {}", recorded.error());
}

}  // namespace

Result<InstallLock> lock_and_recover(const Places& places) {
  auto lock = take_install_lock(places);
  if (!lock) return logging::logged_failure(kTarget, lock.error());
  if (auto parent = staging_parent(places.extensions())) put_back_set_aside(*parent, places.extensions());
  settle_kept_versions(places);
  return lock;
}

Result<std::string> replace_extension(const Places& places, const IncomingPackage& package, const VersionOf& version_of,
                                      const ReplaceSteps& steps, std::optional<PackageSource> keep,
                                      const PackagePins& pins) {
  const fs::path destination = places.own_extension();
  logging::info(kTarget, "Target plugin directory: {}", path_text(destination));
  if (auto checked = check_old_folder(destination); !checked) return fail(checked.error());
  auto staging = prepare_staging(places);
  if (!staging) return fail(staging.error());

  logging::info(kTarget, "Extracting ZXP archive to {}", path_text(destination));
  if (steps.unpacking) steps.unpacking();
  const auto unpacked = unpack_listed(package, staging->path(), destination);
  if (!unpacked) return fail(unpacked.error());
  logging::info(kTarget, "ZXP extraction complete");
  auto version = version_of(staging->path());
  if (!version) return fail(version.error());
  const auto now = std::chrono::system_clock::now();
  if (auto trusted = check_package_trust(package, staging->path(), unpacked->files, pins, now); !trusted)
    return fail(trusted.error());

  if (auto marked = write_marker(staging->path(), *version); !marked) return fail(marked.error());
  logging::info(kTarget, "Version file written: {}", *version);
  // The marker's few bytes aside, the extraction counted what there is to
  // write; the package itself, just downloaded or copied, waits to be
  // written too, and is kept beside.
  std::error_code no_size;
  const std::uint64_t package_bytes = fs::file_size(package.file, no_size);
  if (const int error = platform::flush_to_disk(staging->path(), unpacked->bytes + package_bytes); error != 0)
    return fail(fmt::format("Failed to write the new plugin directory to disk: {}", os_error(error)));
  auto list = staged_file_list(*unpacked, *version);
  if (!list) return logging::logged_failure(kTarget, fmt::format("Failed to keep version {}: {}", *version, list.error()));
  auto kept = keep_version(places, package, keep, *list);
  if (!kept) return fail(kept.error());
  if (auto swapped = swap_in(*staging, destination); !swapped) return fail(swapped.error());
  if (*kept) logging::info(kTarget, "Recording version {} as installed", *version);
  record_kept(*kept);

  logging::info(kTarget, "Enabling Illustrator debug mode (unsigned CEP extensions)");
  if (auto enabled = debug_mode::enable_unsigned_extensions(places.tools(), kTarget); !enabled) return fail(enabled.error());
  logging::info(kTarget, "Debug mode enabled successfully");
  return version;
}

}  // namespace foldmix::installer
