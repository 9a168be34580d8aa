#include "installer/install.hpp"

#include "api/version_service.hpp"
#include "common/excerpt.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/version_number.hpp"
#include "common/version_order.hpp"
#include "installer/extension_copies.hpp"
#include "installer/manifest.hpp"
#include "installer/marker.hpp"
#include "installer/package_copy.hpp"
#include "installer/replace.hpp"
#include "installer/set_aside_copy.hpp"
#include "installer/staging.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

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

// The service's version goes into the marker, which the status reads back
// only when it is a version number: anything else would leave an install
// that reports success and then cannot be read.
Result<void> require_version_number(const std::string& version) {
  if (is_version_number(version)) return {};
  return logging::logged_failure(kTarget, fmt::format("The version service offers the version {}, which is no "
                                                      "version number ({})",
                                                      quoted_excerpt(version), kVersionNumberRule));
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

// The detached signature at the package's address with ".minisig" appended,
// fetched only where the build pins minisign keys.
Result<std::string> download_detached_signature(const std::string& url, const platform::HttpClient& http,
                                                const PackagePins& pins) {
  if (!pins.pin_minisign()) return fail("none was looked for");
  const std::string address = url + std::string(kDetachedSignatureSuffix);
  logging::info(kTarget, "Downloading the package's signature from {}", address);
  auto answer = http.https_only().get(address, kMaxDetachedSignatureBytes);
  if (answer) return std::move(answer->body);
  const platform::HttpFailure& failure = answer.error();
  if (failure.kind == platform::HttpFailureKind::status)
    return fail(fmt::format("{}: HTTP status {}", address, platform::status_text(failure.status)));
  return fail(fmt::format("{}: {}", address, failure.detail));
}

// The service's version, once the downloaded package unpacked in `unpacked`
// shows it is this extension and names that version in its manifest: a
// package of another version, older perhaps, is not what was offered.
Result<std::string> offered_version(const fs::path& unpacked, const std::string& url, const std::string& version) {
  auto named = unpacked_extension_version(unpacked, url);
  if (!named) return logging::logged_failure(kTarget, named.error());
  if (*named != version)
    return logging::logged_failure(
        kTarget, fmt::format("The package's manifest names version {}, the version service {}: the package is not "
                             "the version offered",
                             *named ? quoted_excerpt(**named) : "none", version));
  return version;
}

// A package older than the installed version replaces it only when the user
// asks for that; rollback is the usual way back. Versions that cannot be
// put in order are not held back.
Result<void> check_not_older(const Places& places, const std::string& version, OlderVersion older) {
  if (older == OlderVersion::allow) return {};
  const MarkerReading installed = read_marker(places.own_extension());
  if (installed.state != MarkerReading::State::version) return {};
  auto order = compare_versions(version, installed.text);
  if (!order) {
    logging::info(kTarget, "The package's version {} and the installed {} cannot be put in order: {}", version,
                  installed.text, order.error());
    return {};
  }
  if (*order >= 0) return {};
  return logging::logged_failure(kTarget, fmt::format("The package holds version {}, older than the installed {}; use "
                                                      "--allow-older to install it anyway",
                                                      version, installed.text));
}

// The kept versions go with the extension. The copies a repair set aside
// are the user's to keep or delete: the log says where they are.
Result<void> forget_kept(const Places& places) {
  if (auto forgotten = forget_kept_versions(places); !forgotten)
    return logging::logged_failure(kTarget, fmt::format("Failed to remove the kept versions: {}", forgotten.error()));
  if (auto notice = set_aside_copies_notice(places)) logging::info(kTarget, "{}", *notice);
  return {};
}

Result<InstallResult> download_and_install(const Places& places, const std::string& version, const std::string& url,
                                           const platform::HttpClient& http, const InstallProgress& progress,
                                           std::uint64_t max_package_bytes, const PackagePins& pins) {
  logging::info(kTarget, "Starting plugin installation: version={}, url={}", version, url);
  if (auto safe = require_https(url); !safe) return fail(safe.error());
  if (auto usable = require_version_number(version); !usable) return fail(usable.error());
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  // The package goes straight to disk instead of memory; the folder holding
  // it is removed on every way out.
  auto temp = make_download_folder(places.temp());
  if (!temp) return fail(fmt::format("Failed to create temp dir: {}", temp.error()));
  const fs::path file = temp->path() / "plugin.zxp";
  if (auto downloaded = download_package(url, file, http, max_package_bytes, progress.download); !downloaded)
    return fail(downloaded.error());
  const IncomingPackage package{file, url, download_detached_signature(url, http, pins)};
  const VersionOf service_version = [&](const fs::path& unpacked) { return offered_version(unpacked, url, version); };
  if (auto replaced = replace_extension(places, package, service_version, {.unpacking = progress.unpacking},
                                        PackageSource::download, pins);
      !replaced)
    return fail(replaced.error());
  logging::info(kTarget, "Plugin installation completed successfully: version={}", version);
  return InstallResult{version};
}

}  // namespace

nlohmann::ordered_json to_json(const InstallResult& result) { return {{"version", result.version}}; }

Result<InstallResult> install_plugin(const Places& places, const std::string& version, const std::string& url,
                                     const platform::HttpOptions& http, const InstallProgress& progress,
                                     std::uint64_t max_package_bytes, const PackagePins& pins) {
  return download_and_install(places, version, url, platform::HttpClient(http), progress, max_package_bytes, pins);
}

Result<InstallResult> install_from_file(const Places& places, const fs::path& package, const InstallProgress& progress,
                                        const PackagePins& pins, OlderVersion older) {
  logging::info(kTarget, "Starting plugin installation from file: {}", path_text(package));
  auto file = open_package_file(package);
  if (!file) return logging::logged_failure(kTarget, file.error());
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  auto temp = make_download_folder(places.temp());
  if (!temp) return fail(fmt::format("Failed to create temp dir: {}", temp.error()));
  auto incoming = copy_incoming_package(*file, package, temp->path(), pins);
  if (!incoming) return logging::logged_failure(kTarget, incoming.error());
  const VersionOf manifest_version = [&](const fs::path& unpacked) -> Result<std::string> {
    auto version = unpacked_package_version(unpacked, package);
    if (!version) return logging::logged_failure(kTarget, version.error());
    if (auto newer = check_not_older(places, *version, older); !newer) return fail(newer.error());
    return version;
  };
  // The copy is the run's own, and is moved into the kept version as a
  // download is.
  auto version = replace_extension(places, *incoming, manifest_version, {.unpacking = progress.unpacking},
                                   PackageSource::download, pins);
  if (!version) return fail(version.error());
  logging::info(kTarget, "Plugin installation completed successfully: version={}", *version);
  return InstallResult{*version};
}

Result<InstallResult> install_latest(const Places& places, std::string_view api_base, const platform::HttpOptions& http,
                                     const InstallProgress& progress, std::uint64_t max_package_bytes,
                                     const PackagePins& pins) {
  // One client for both requests: the download takes up the connection the
  // version service answered on when the package comes from the same server.
  const platform::HttpClient client(http);
  auto latest = api::fetch_latest_version(api_base, client);
  if (!latest) return fail(latest.error());
  return download_and_install(places, latest->version, latest->download_url, client, progress, max_package_bytes, pins);
}

Result<void> uninstall_plugin(const Places& places) {
  logging::info(kTarget, "Starting plugin uninstallation");
  const fs::path dir = places.extensions();
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    logging::info(kTarget, "Extensions directory does not exist, nothing to uninstall");
    return forget_kept(places);
  }
  auto parent = staging_parent(dir);
  if (!parent) return fail(fmt::format("Failed to read extensions directory: {}", parent.error()));
  sweep_leftovers(*parent, places.temp());
  auto folders = scan_extensions(dir);
  if (!folders) return fail(fmt::format("Failed to read extensions directory: {}", folders.error()));
  for (const ExtensionFolder& folder : *folders) {
    if (!folder.holds_extension) continue;
    logging::info(kTarget, "Removing plugin directory: {}", path_text(folder.path));
    // Out of the extensions folder first, so CEP never sees half of it.
    if (auto removed = move_out_and_remove(folder.path, *parent); !removed)
      return logging::logged_failure(kTarget, fmt::format("Failed to remove plugin directory: {}", removed.error()));
  }
  if (auto forgotten = forget_kept(places); !forgotten) return forgotten;
  logging::info(kTarget, "Plugin uninstallation completed");
  return {};
}

}  // namespace foldmix::installer
