/*
 * Finds the installed extension and its version by reading the disk, and turns the answer into
 * JSON. get_plugin_status walks the scanned folders up to the first whose manifest matches, then
 * asks installed_version, which prefers the marker and falls back on the manifest's text. Finding
 * nothing is a successful answer with installed false; errors are kept for a folder listing or a
 * marker that cannot be used.
 */
#include "installer/status.hpp"

#include "common/text.hpp"
#include "installer/extension_copies.hpp"
#include "installer/manifest.hpp"
#include "installer/marker.hpp"
#include "common/version_number.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;
// The installed version of a matching extension folder.
Result<std::string> installed_version(const fs::path& folder, const std::string& manifest) {
  using State = MarkerReading::State;
  const MarkerReading marker = read_marker(folder);
  switch (marker.state) {
    case State::missing:
      logging::debug(kTarget, "No .foldmix-version file, reading version from manifest");
      return extract_bundle_version(manifest).value_or("unknown");
    // In this state the marker's text is the reason for the failure, not the file's contents.
    case State::unreadable: return fail(fmt::format("Failed to read version file: {}", marker.text));
    // What the marker holds is shown and logged, so only a version number
    // (or nothing) is taken, and its bytes are not repeated.
    case State::not_a_version:
      return fail(fmt::format("Failed to read version file: it holds no version number ({})", kVersionNumberRule));
    // A blank marker does not fall back on the manifest: the version is then present but empty.
    case State::empty:
    case State::version: break;
  }
  return marker.text;
}

}  // namespace

nlohmann::ordered_json to_json(const PluginStatus& status) {
  nlohmann::ordered_json out;
  out["installed"] = status.installed;
  // The key is written even without a version, as null, so readers can count on finding both keys.
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  return out;
}

// A plain text search, not XML parsing: the name, equals sign and double quote must stand together
// exactly. ExtensionBundleVersion="2.1.0" gives 2.1.0, an empty value gives an empty string, and a
// missing closing quote gives nothing. The value is not checked to be a version number.
std::optional<std::string> extract_bundle_version(std::string_view manifest) {
  constexpr std::string_view kAttribute = "ExtensionBundleVersion=\"";
  auto start = manifest.find(kAttribute);
  if (start == std::string_view::npos) return std::nullopt;
  start += kAttribute.size();
  auto end = manifest.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(manifest.substr(start, end - start));
}

Result<PluginStatus> get_plugin_status(const Places& places) {
  logging::info(kTarget, "Checking plugin status");
  const fs::path dir = places.extensions();
  logging::debug(kTarget, "CEP extensions dir: {}", path_text(dir));

  std::error_code ec;
  // Metadata that cannot be read counts as absent.
  if (!fs::exists(dir, ec)) {
    logging::info(kTarget, "CEP extensions directory does not exist: {}", path_text(dir));
    return PluginStatus{};
  }
  auto folders = scan_extensions(dir);
  if (!folders) return fail(fmt::format("Failed to read extensions directory: {}", folders.error()));
  for (const ExtensionFolder& folder : *folders) {
    const std::string name = path_text(folder.path.filename());
    // Has to come before the manifest is dereferenced below.
    if (!folder.manifest) {
      logging::debug(kTarget, "Skipping {}: no CSXS/manifest.xml", name);
      continue;
    }
    if (!folder.holds_extension) {
      logging::debug(kTarget, "Skipping {}: manifest does not match bundle ID", name);
      continue;
    }
    auto version = installed_version(folder.path, **folder.manifest);
    // A bad marker in the first match ends the scan with an error; later folders are not tried in
    // its place.
    if (!version) return fail(version.error());
    logging::info(kTarget, "Plugin found in {}: installed=true, version={}", name, quoted_as_some(*version));
    return PluginStatus{true, *version};
  }
  logging::info(kTarget, "Plugin not found in any subdirectory: installed=false");
  return PluginStatus{};
}

}  // namespace foldmix::installer
