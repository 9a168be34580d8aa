#pragma once

// Whether the extension is installed, and in which version.

#include "common/result.hpp"
#include "installer/places.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

struct PluginStatus {
  bool installed = false;
  std::optional<std::string> version;  // present exactly when installed
};

nlohmann::ordered_json to_json(const PluginStatus& status);

// Scans the extensions folder for a folder whose manifest names this
// extension's bundle id; the first match in listing order wins. Its version
// is what the version marker holds, white space trimmed (empty for a blank
// marker); a marker that holds anything but a version number fails the scan.
// Without a marker the manifest's ExtensionBundleVersion, or "unknown".
Result<PluginStatus> get_plugin_status(const Places& places);

// The value of the first ExtensionBundleVersion="..." in a manifest's text.
std::optional<std::string> extract_bundle_version(std::string_view manifest);

}  // namespace foldmix::installer
