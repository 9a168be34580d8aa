#include "installer/install.hpp"

#include "api/version_service.hpp"
#include "common/excerpt.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "installer/cep_host.hpp"
#include "installer/change_lock.hpp"
#include "installer/extract.hpp"
#include "installer/locations.hpp"
#include "installer/manifest.hpp"
#include "installer/package_manifest.hpp"
#include "installer/staging.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;

// The package is code that Illustrator runs with signature checks off, so it
// only ever comes over https.
Result<void> require_https(const std::string& url) {
  if (url.starts_with("https://")) return {};
  return logging::logged_failure(
      kTarget, fmt::format("Failed to download plugin: the package address {} does not use https", url));
}

// Whether a download failed before the answer's body began: no answer, or
// an answer refused by its status.
bool before_the_body(const platform::HttpFailure& failure) {
  return failure.kind == platform::HttpFailureKind::transport || failure.kind == platform::HttpFailureKind::status;
}

// A download's failure as the install reports it.
Error download_failure(const platform::HttpFailure& failure) {
  using Kind = platform::HttpFailureKind;
  switch (failure.kind) {
    case Kind::transport:
      return logging::logged_failure(kTarget, fmt::format("Failed to download plugin: {}", failure.detail));
    case Kind::status:
      return logging::logged_failure(
          kTarget, fmt::format("Download failed with HTTP status {}", platform::status_text(failure.status)));
    case Kind::write:
      return fail(fmt::format("Failed to write temp file: {}", failure.detail));
    case Kind::body:
    case Kind::limit:
      break;
  }
  return logging::logged_failure(kTarget, fmt::format("Failed to read download body: {}", failure.detail));
}

// Streams the package into `file`; the installed extension is not touched.
Result<void> download_package(const std::string& url, const fs::path& file, const platform::HttpClient& http,
                              std::uint64_t max_bytes, const platform::ProgressCallback& progress) {
  logging::info(kTarget, "Downloading plugin from {}", url);
  auto response = http.https_only().download(url, file, max_bytes, progress);
  if (!response && before_the_body(response.error())) return download_failure(response.error());
  logging::info(kTarget, "Download response received, reading body");
  if (!response) return download_failure(response.error());
  std::error_code ec;
  logging::info(kTarget, "Downloaded {} bytes", fs::file_size(file, ec));
  logging::info(kTarget, "ZXP saved to temporary file: {}", path_text(file));
  return {};
}

Result<void> write_marker(const fs::path& destination, const std::string& version) {
  const fs::path marker = destination / kVersionMarker;
  std::error_code ec;
  // Replace whatever the package put there, without following a link.
  fs::remove(marker, ec);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fmt::format("Failed to write version file: {}", std::strerror(errno)));
  ssize_t written = ::write(fd, version.data(), version.size());
  int write_error = written < 0 ? errno : (static_cast<size_t>(written) != version.size() ? EIO : 0);
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) return fail(fmt::format("Failed to write version file: {}", std::strerror(write_error)));
  return {};
}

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

// Takes the change lock, then puts back an extension folder that a run ended
// half-way through a swap left set aside, before anything looks at it.
Result<ChangeLock> lock_and_recover() {
  auto lock = lock_extension_changes();
  if (!lock) return logging::logged_failure(kTarget, lock.error());
  if (auto extensions = cep_extensions_dir())
    if (auto parent = staging_parent(*extensions)) put_back_set_aside(*parent, *extensions);
  return lock;
}

// The version the marker records, given the folder the package was unpacked
// into: the version service's, or the one the package's manifest names.
using VersionOf = std::function<Result<std::string>(const fs::path& unpacked)>;

// Makes the staging folder beside the extensions folder, sweeping what
// killed runs left there.
Result<platform::TempFolder> prepare_staging() {
  auto extensions = cep_extensions_dir();
  if (!extensions) return fail(extensions.error());
  logging::info(kTarget, "CEP extensions directory: {}", path_text(*extensions));
  std::error_code ec;
  fs::create_directories(*extensions, ec);
  if (ec) return fail(fmt::format("Failed to create extensions directory: {}", ec.message()));
  auto parent = staging_parent(*extensions);
  if (!parent) return fail(fmt::format("Failed to create extensions directory: {}", parent.error()));
  sweep_leftovers(*parent);
  auto staging = make_staging_folder(*parent);
  if (!staging) return fail(fmt::format("Failed to create temp dir: {}", staging.error()));
  return staging;
}

// What replace_extension tells its caller on the way.
struct ReplaceSteps {
  std::function<void()> unpacking;
  std::function<void()> unpacked;  // the package has been read to its end
};

// Unpacks the package and writes the marker beside the extensions folder,
// then swaps the result in: until the swap the installed extension stays
// exactly as it was, and a failure removes what was unpacked. Returns the
// version the marker records.
Result<std::string> replace_extension(const fs::path& package, const VersionOf& version_of,
                                      const ReplaceSteps& steps) {
  auto destination = plugin_dir();
  if (!destination) return fail(destination.error());
  logging::info(kTarget, "Target plugin directory: {}", path_text(*destination));
  if (auto checked = check_old_folder(*destination); !checked) return fail(checked.error());
  auto staging = prepare_staging();
  if (!staging) return fail(staging.error());

  logging::info(kTarget, "Extracting ZXP archive to {}", path_text(*destination));
  if (steps.unpacking) steps.unpacking();
  const auto unpacked = extract_zip(package, staging->path(), {.shown_as = *destination});
  if (!unpacked) return fail(unpacked.error());
  logging::info(kTarget, "ZXP extraction complete");
  if (steps.unpacked) steps.unpacked();
  auto version = version_of(staging->path());
  if (!version) return fail(version.error());

  if (auto marked = write_marker(staging->path(), *version); !marked) return fail(marked.error());
  logging::info(kTarget, "Version file written: {}", *version);
  // The marker's few bytes aside, the extraction counted what there is to write.
  if (const int error = platform::flush_to_disk(staging->path(), *unpacked); error != 0)
    return fail(fmt::format("Failed to write the new plugin directory to disk: {}", os_error(error)));
  if (auto swapped = swap_in(*staging, *destination); !swapped) return fail(swapped.error());

  logging::info(kTarget, "Enabling Illustrator debug mode (unsigned CEP extensions)");
  if (auto enabled = enable_unsigned_extensions(); !enabled) return fail(enabled.error());
  logging::info(kTarget, "Debug mode enabled successfully");
  return version;
}

// The service's version, once the downloaded package unpacked in `unpacked`
// shows it is this extension; a manifest naming another version is only
// noted, since the service's word is what the marker has always recorded.
Result<std::string> offered_version(const fs::path& unpacked, const std::string& url, const std::string& version) {
  auto named = unpacked_extension_version(unpacked, url);
  if (!named) return logging::logged_failure(kTarget, named.error());
  if (*named != version)
    logging::warn(kTarget, "The package's manifest names version {}, the version service {}: the marker records {}",
                  *named ? quoted_excerpt(**named) : "none", version, version);
  return version;
}

// A package named on the command line must be a regular file: a FIFO or a
// device would hold the install up or never end.
Result<void> check_package_file(const fs::path& package) {
  auto file = open_regular_file(package);
  if (!file) return logging::logged_failure(kTarget, fmt::format("Failed to open ZXP file: {}", file.error()));
  return {};
}

Result<InstallResult> download_and_install(const std::string& version, const std::string& url,
                                           const platform::HttpClient& http, const InstallProgress& progress,
                                           std::uint64_t max_package_bytes) {
  logging::info(kTarget, "Starting plugin installation: version={}, url={}", version, url);
  if (auto safe = require_https(url); !safe) return fail(safe.error());
  auto lock = lock_and_recover();
  if (!lock) return fail(lock.error());
  // The package goes straight to disk instead of memory; the folder holding
  // it is removed on every way out.
  auto temp = make_download_folder();
  if (!temp) return fail(fmt::format("Failed to create temp dir: {}", temp.error()));
  const fs::path package = temp->path() / "plugin.zxp";
  if (auto downloaded = download_package(url, package, http, max_package_bytes, progress.download); !downloaded)
    return fail(downloaded.error());
  const VersionOf service_version = [&](const fs::path& unpacked) { return offered_version(unpacked, url, version); };
  // A downloaded package is dropped as soon as it is unpacked, before the
  // staged files are written to disk: its own unwritten bytes then never
  // have to be.
  const auto drop_package = [&package] {
    std::error_code ignored;
    fs::remove(package, ignored);
  };
  if (auto replaced = replace_extension(package, service_version, {progress.unpacking, drop_package}); !replaced)
    return fail(replaced.error());
  logging::info(kTarget, "Plugin installation completed successfully: version={}", version);
  return InstallResult{version};
}

}  // namespace

nlohmann::ordered_json to_json(const InstallResult& result) { return {{"version", result.version}}; }

Result<InstallResult> install_plugin(const std::string& version, const std::string& url,
                                     const platform::HttpOptions& http, const InstallProgress& progress,
                                     std::uint64_t max_package_bytes) {
  return download_and_install(version, url, platform::HttpClient(http), progress, max_package_bytes);
}

Result<InstallResult> install_from_file(const fs::path& package, const InstallProgress& progress) {
  logging::info(kTarget, "Starting plugin installation from file: {}", path_text(package));
  if (auto readable = check_package_file(package); !readable) return fail(readable.error());
  auto lock = lock_and_recover();
  if (!lock) return fail(lock.error());
  const VersionOf manifest_version = [&package](const fs::path& unpacked) -> Result<std::string> {
    auto version = unpacked_package_version(unpacked, package);
    if (!version) return logging::logged_failure(kTarget, version.error());
    return version;
  };
  auto version = replace_extension(package, manifest_version, {.unpacking = progress.unpacking});
  if (!version) return fail(version.error());
  logging::info(kTarget, "Plugin installation completed successfully: version={}", *version);
  return InstallResult{*version};
}

Result<InstallResult> install_latest(std::string_view api_base, const platform::HttpOptions& http,
                                     const InstallProgress& progress, std::uint64_t max_package_bytes) {
  // One client for both requests: the download takes up the connection the
  // version service answered on when the package comes from the same server.
  const platform::HttpClient client(http);
  auto latest = api::fetch_latest_version(api_base, client);
  if (!latest) return fail(latest.error());
  return download_and_install(latest->version, latest->download_url, client, progress, max_package_bytes);
}

Result<void> uninstall_plugin() {
  logging::info(kTarget, "Starting plugin uninstallation");
  auto dir = cep_extensions_dir();
  if (!dir) return fail(dir.error());
  auto lock = lock_and_recover();
  if (!lock) return fail(lock.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) {
    logging::info(kTarget, "Extensions directory does not exist, nothing to uninstall");
    return {};
  }
  auto parent = staging_parent(*dir);
  if (!parent) return fail(fmt::format("Failed to read extensions directory: {}", parent.error()));
  sweep_leftovers(*parent);
  fs::directory_iterator entries(*dir, ec);
  if (ec) return fail(fmt::format("Failed to read extensions directory: {}", ec.message()));
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    std::error_code kind;
    if (!fs::is_directory(folder, kind) || !manifest_names_extension(folder)) continue;
    logging::info(kTarget, "Removing plugin directory: {}", path_text(folder));
    // Out of the extensions folder first, so CEP never sees half of it.
    if (auto removed = move_out_and_remove(folder, *parent); !removed)
      return logging::logged_failure(kTarget, fmt::format("Failed to remove plugin directory: {}", removed.error()));
  }
  logging::info(kTarget, "Plugin uninstallation completed");
  return {};
}

}  // namespace foldmix::installer
