// Feeds arbitrary bytes to the CEP manifest reader of the installation
// check and to the rule that says whether a folder holds the extension, then
// reads the host range and the required CSXS version it found the way the
// checks do. A failure must say why; a range that reads must
// admit its own lower bound when that bound is inclusive and below the
// upper one.

#include "installer/manifest.hpp"
#include "installer/places.hpp"
#include "doctor/version_range.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "cep_manifest_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_range(std::string_view text) {
  using namespace foldmix::doctor;
  const auto range = parse_version_range(text);
  if (!range) {
    if (range.error().empty()) violation("range failure without a message", text);
    return;
  }
  const VersionBound& lower = range->lower;
  // Numbers are compared as a person reads them: 2 and 2.0.0 are one version,
  // so "[2,2.0.0)" admits nothing.
  const auto padded = [](DottedVersion version, std::size_t size) {
    version.resize(std::max(version.size(), size), 0);
    return version;
  };
  const bool below_upper =
      !range->upper || padded(lower.version, range->upper->version.size()) <
                           padded(range->upper->version, lower.version.size());
  if (lower.inclusive && below_upper && !admits(*range, lower.version))
    violation("a range does not admit its inclusive lower bound", text);
}

// Whether a folder with this manifest holds the extension: never without
// our id written out in it, never when its root element names another bundle.
void check_identity(std::string_view text, const foldmix::Result<foldmix::installer::CepManifest>& manifest) {
  using namespace foldmix::installer;
  if (!names_extension(text)) return;
  if (text.find(R"(ExtensionBundleId="com.foldmix.illustrator.cep")") == std::string_view::npos)
    violation("ours without our bundle id in it", text);
  if (manifest && manifest->bundle_id && *manifest->bundle_id != kBundleId)
    violation("ours though the root names another bundle", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = foldmix::installer::parse_cep_manifest(text);
  check_identity(text, manifest);
  if (!manifest) {
    if (manifest.error().empty()) violation("failure without a message", text);
    return 0;
  }
  if (text.find("ExtensionManifest") == std::string_view::npos) violation("read a manifest without its root", text);
  if (manifest->illustrator_versions) check_range(*manifest->illustrator_versions);
  if (manifest->required_csxs) foldmix::doctor::parse_dotted_version(*manifest->required_csxs);
  // The range reader on its own, for inputs that are no manifest.
  check_range(text.substr(0, 64));
  return 0;
}
