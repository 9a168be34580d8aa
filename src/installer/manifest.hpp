#pragma once

// The CEP manifest (CSXS/manifest.xml) of an extension folder or a package:
// reading it with one size cap, parsing it, the one rule that says whether
// it names this extension, and a package's bundle identity. The manifest
// comes from a package or the extension's folder, so it is treated as
// hostile: read size-capped, and parsed with a real XML parser without DTD
// processing or entity expansion.

#include "common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

// A CEP manifest is a few kilobytes; a larger file is not read.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// A small file from an extension folder as UTF-8 text: a regular file of at
// most `max_bytes`, never waited for. Fails with the operating system's
// description (for invalid UTF-8 that of EILSEQ) or a size message.
Result<std::string> read_utf8_file(const std::filesystem::path& file, std::size_t max_bytes);

// The text of `folder`/CSXS/manifest.xml: nothing when the file does not
// exist, the empty text when it cannot be read as UTF-8 (a FIFO, a folder,
// more than 1 MiB).
std::optional<std::string> read_manifest(const std::filesystem::path& folder);

// Whether the manifest names this extension, the one rule for every part
// that looks for it: ExtensionBundleId="<bundle id>" appears in it, exactly
// so, and it is not XML whose root element's ExtensionBundleId names
// another bundle. A manifest that is no well-formed XML is judged by the
// text alone.
bool names_extension(std::string_view manifest);

// A folder whose manifest exists and names this extension.
bool manifest_names_extension(const std::filesystem::path& folder);

// What the program reads from a manifest: the bundle's identity for an
// install from a file, the hosts and runtime for the installation check.
inline constexpr std::string_view kIllustratorHost = "ILST";
inline constexpr std::string_view kCsxsRuntime = "CSXS";

struct CepManifest {
  std::optional<std::string> bundle_id;       // ExtensionBundleId of the root
  std::optional<std::string> bundle_version;  // ExtensionBundleVersion of the root
  // The Version of the Host entry named ILST: "" when it gives none; absent
  // when the manifest names no such host.
  std::optional<std::string> illustrator_versions;
  std::optional<std::string> required_csxs;  // Version of RequiredRuntime Name="CSXS"
};

// The attribute `name` of the root element, whatever that element is
// called: nothing when it has no such attribute. Fails with a sentence for
// text that is no well-formed XML.
Result<std::optional<std::string>> read_root_attribute(std::string_view text, const char* name);

// Parses the manifest's text. Fails with a sentence for text that is no
// well-formed XML or whose root is not ExtensionManifest.
Result<CepManifest> parse_cep_manifest(std::string_view text);

// What a package says about itself.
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
