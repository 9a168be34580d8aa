/*
 * Decides from a package's CEP manifest whether it is this extension and which version it names.
 * The two functions for an unpacked package read the manifest through one size-limited helper,
 * then compare its bundle id with kBundleId. They differ over the version: one requires and checks
 * it, the other passes it on as found. Failures come back as Results, with the reason set into a
 * sentence that names the package.
 */
#include "installer/manifest.hpp"

#include "common/text.hpp"
#include "installer/places.hpp"
#include "common/version_number.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

// Short UTF-8 text without control characters: what can go into an error
// text as it is.
bool is_presentable(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes || !is_valid_utf8(text)) return false;
  // The cast matters where char is signed: a byte of a multibyte character, such as 0xC3, would
  // compare as negative, hence below 0x20, and an accented name would be rejected.
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string other_bundle(std::string_view id) {
  constexpr std::size_t kMaxShownIdBytes = 200;
  // The id is the package's own text, so one that is empty, over 200 bytes, not UTF-8 or holding
  // control characters is not quoted.
  if (!is_presentable(id, kMaxShownIdBytes)) return fmt::format("its manifest names another bundle, not \"{}\"", kBundleId);
  return fmt::format("its manifest names the bundle \"{}\", not \"{}\"", id, kBundleId);
}

std::string not_this_extension(std::string_view package, std::string_view reason) {
  return fmt::format("The package {} is not the Foldmix Plugin: {}", package, reason);
}

// The unpacked package's manifest text, or why there is none to read.
Result<std::string> read_unpacked_manifest(const fs::path& unpacked, std::string_view package) {
  const fs::path manifest = unpacked / kManifestPath;
  std::error_code ec;
  // Looks at the entry itself: a dangling link counts as present and fails in the read below, with
  // that reason. A status error counts as absent.
  if (!fs::exists(fs::symlink_status(manifest, ec)))
    return fail(not_this_extension(package, fmt::format("it has no {}", kManifestPath)));
  auto text = read_utf8_file(manifest, kMaxManifestBytes);
  if (!text) return fail(not_this_extension(package, fmt::format("its {} cannot be read: {}", kManifestPath, text.error())));
  return text;
}

}  // namespace

// Takes any bundle's id; comparing it is left to the caller. The errors are clauses, to be put
// after the package's name.
Result<BundleIdentity> read_bundle_identity(std::string_view manifest_xml) {
  auto manifest = parse_cep_manifest(manifest_xml);
  if (!manifest) return fail(fmt::format("its manifest cannot be used: {}", manifest.error()));
  if (!manifest->bundle_id) return fail("its manifest names no ExtensionBundleId");
  if (!manifest->bundle_version) return fail("its manifest names no ExtensionBundleVersion");
  if (!is_version_number(*manifest->bundle_version))
    return fail(fmt::format("its manifest's ExtensionBundleVersion is no version number ({})", kVersionNumberRule));
  return BundleIdentity{*manifest->bundle_id, *manifest->bundle_version};
}

Result<std::string> unpacked_package_version(const fs::path& unpacked, const fs::path& package) {
  const std::string name = path_text(package);
  auto text = read_unpacked_manifest(unpacked, name);
  if (!text) return fail(text.error());
  auto identity = read_bundle_identity(*text);
  if (!identity) return fail(not_this_extension(name, identity.error()));
  // Compared after the version check, so another bundle with an unusable version is refused for
  // its version.
  if (identity->id != kBundleId) return fail(not_this_extension(name, other_bundle(identity->id)));
  return identity->version;
}

Result<std::optional<std::string>> unpacked_extension_version(const fs::path& unpacked, std::string_view package) {
  auto text = read_unpacked_manifest(unpacked, package);
  if (!text) return fail(text.error());
  auto manifest = parse_cep_manifest(*text);
  if (!manifest) return fail(not_this_extension(package, fmt::format("its manifest cannot be used: {}", manifest.error())));
  if (!manifest->bundle_id) return fail(not_this_extension(package, "its manifest names no ExtensionBundleId"));
  if (*manifest->bundle_id != kBundleId) return fail(not_this_extension(package, other_bundle(*manifest->bundle_id)));
  // May be empty: a manifest without a version passes here, where read_bundle_identity would
  // refuse it.
  return manifest->bundle_version;
}

}  // namespace foldmix::installer
