#pragma once

// Installing the extension from a package address, and removing it.

#include "common/result.hpp"
#include "installer/package_trust.hpp"
#include "installer/places.hpp"
#include "platform/http.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace foldmix::installer {

struct InstallResult {
  std::string version;
};

nlohmann::ordered_json to_json(const InstallResult& result);

// Optional observers of an install's steps, called on the installing thread.
struct InstallProgress {
  platform::ProgressCallback download;  // after every piece of the package written
  std::function<void()> unpacking;      // once, right before the package is unpacked
};

// The largest package an install downloads. The extension is a few MB; this
// leaves room for any real one, and keeps a server that never stops sending
// from filling the disk. A larger announced length fails at once.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// Downloads the package at `url` (https only, redirects included, at most
// `max_package_bytes`), checks that it is this extension, replaces the
// extension's folder with its contents, writes the version marker and
// switches the CEP debug mode on.
Result<InstallResult> install_plugin(const Places& places, const std::string& version, const std::string& url,
                                     const platform::HttpOptions& http = {}, const InstallProgress& progress = {},
                                     std::uint64_t max_package_bytes = kMaxPackageBytes,
                                     const PackagePins& pins = build_package_pins());

// Whether a package older than the installed version may replace it.
enum class OlderVersion { refuse, allow };

// Installs the package at `package` on disk the same way, without asking the
// version service: the marker records the version its manifest names. The
// file is read once, into the install's private folder (package_copy.hpp).
// A package whose manifest is missing or names another bundle, or (unless
// `older` allows it) a version older than the installed one, is refused
// before anything installed changes.
Result<InstallResult> install_from_file(const Places& places, const std::filesystem::path& package, const InstallProgress& progress = {},
                                        const PackagePins& pins = build_package_pins(),
                                        OlderVersion older = OlderVersion::refuse);

// Asks the version service at `api_base` for the latest version and
// installs it; a service failure ends the install before any download.
Result<InstallResult> install_latest(const Places& places, std::string_view api_base, const platform::HttpOptions& http = {},
                                     const InstallProgress& progress = {},
                                     std::uint64_t max_package_bytes = kMaxPackageBytes,
                                     const PackagePins& pins = build_package_pins());

// Removes every folder of the extensions folder whose manifest names this
// extension (names_extension), and the kept versions. The copies a repair
// set aside stay; the log says where (set_aside_copies_notice).
Result<void> uninstall_plugin(const Places& places);

}  // namespace foldmix::installer
