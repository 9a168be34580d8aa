#pragma once

// What a package says about itself: the bundle identifier and version in its
// CEP manifest (CSXS/manifest.xml), read with an XML parser that expands no
// DTD or entity of its own.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

struct BundleIdentity {
  std::string id;       // ExtensionBundleId
  std::string version;  // ExtensionBundleVersion
};

// The identity named by the root element ExtensionManifest. Fails with a
// sentence naming what is wrong: not XML, another root element, a missing
// attribute, a version that is not letters, digits and ". - + _".
Result<BundleIdentity> read_bundle_identity(std::string_view manifest_xml);

// The version of the unpacked package in `unpacked`, once its manifest shows
// it is this extension. `package` names the package in the error texts.
Result<std::string> unpacked_package_version(const std::filesystem::path& unpacked,
                                             const std::filesystem::path& package);

// Whether the unpacked package in `unpacked` is this extension: a readable
// CSXS/manifest.xml at its top whose ExtensionBundleId is ours. Gives the
// ExtensionBundleVersion it names, if any, unchecked. `package` names the
// package in the error texts (its address, for a download).
Result<std::optional<std::string>> unpacked_extension_version(const std::filesystem::path& unpacked,
                                                              std::string_view package);

}  // namespace foldmix::installer
