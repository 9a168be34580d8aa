#pragma once

// Packs an extension folder into the ZIP the installer downloads, stamping
// the version into its manifest on the way.

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::vendor {

inline constexpr std::string_view kManifestPath = "CSXS/manifest.xml";

// `manifest` with the value of its ExtensionBundleVersion attribute replaced
// by `version`. Throws std::runtime_error when the attribute is missing.
std::string with_bundle_version(std::string_view manifest, std::string_view version);

// The bytes of a ZIP holding the contents of `extension_dir` (entry names
// relative to it, in sorted order), its manifest set to `version`. Throws
// std::runtime_error when the folder has no manifest or cannot be read.
std::string build_zxp(const std::filesystem::path& extension_dir, std::string_view version);

}  // namespace foldmix::vendor
