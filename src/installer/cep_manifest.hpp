#pragma once

// What the program reads from an extension's CEP manifest
// (CSXS/manifest.xml): the bundle's identity for an install from a file,
// the hosts and runtime for the installation check. The manifest comes from
// a package or the extension's folder, so it is treated as hostile: read
// size-capped by the caller, and parsed with a real XML parser without DTD
// processing or entity expansion.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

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

}  // namespace foldmix::installer
