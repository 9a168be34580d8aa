#pragma once

// The CEP manifest (CSXS/manifest.xml) of an extension, as tests write it
// into a package or an extension folder. Tests of how a manifest is read
// write their hostile or broken texts by hand; the others build one here.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace foldmix::testing {

inline constexpr std::string_view kOwnBundleId = "com.foldmix.illustrator.cep";

struct ManifestFields {
  std::string_view bundle_id = kOwnBundleId;
  std::string_view version = "1.0.0";
  // What goes inside <ExtensionManifest>, e.g. an <ExecutionEnvironment>;
  // nothing makes it an empty element.
  std::string_view inside = {};
};

inline std::string extension_manifest(const ManifestFields& fields = {}) {
  const std::string root = fmt::format(R"(<ExtensionManifest Version="7.0" ExtensionBundleId="{}" ExtensionBundleVersion="{}")",
                                       fields.bundle_id, fields.version);
  if (fields.inside.empty()) return root + "/>";
  return fmt::format("{}>{}</ExtensionManifest>", root, fields.inside);
}

// An <ExecutionEnvironment> for Illustrator hosts in `range` and the CSXS
// runtime `runtime`.
inline std::string illustrator_environment(std::string_view range = "[25.0,99.9]", std::string_view runtime = "9.0") {
  return fmt::format(R"(<ExecutionEnvironment><HostList><Host Name="ILST" Version="{}"/></HostList>)"
                     R"(<RequiredRuntimeList><RequiredRuntime Name="CSXS" Version="{}"/></RequiredRuntimeList>)"
                     "</ExecutionEnvironment>",
                     range, runtime);
}

}  // namespace foldmix::testing
