#include "installer/manifest.hpp"

#include "common/regular_file.hpp"
#include "installer/places.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace foldmix::installer {
namespace fs = std::filesystem;
Result<std::string> read_utf8_file(const fs::path& file, std::size_t max_bytes) {
  const std::string too_large = fmt::format("the file is larger than {} bytes", max_bytes);
  const SmallFileRules rules{.open = {.folder = kIsADirectory}, .max_bytes = max_bytes, .too_large = too_large};
  return read_small_utf8_file(file, rules, os_error(EILSEQ));
}

std::optional<std::string> read_manifest(const fs::path& folder) {
  const fs::path manifest = folder / kManifestPath;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return std::nullopt;
  return read_utf8_file(manifest, kMaxManifestBytes).value_or("");
}

bool names_extension(std::string_view manifest) {
  if (manifest.find(fmt::format("ExtensionBundleId=\"{}\"", kBundleId)) == std::string_view::npos) return false;
  // The text alone could stand in a comment or another element of another
  // vendor's manifest; one that cannot be parsed, our own damaged one say,
  // keeps the benefit of the doubt.
  const auto root_id = read_root_attribute(manifest, "ExtensionBundleId");
  return !root_id || !*root_id || **root_id == kBundleId;
}

bool manifest_names_extension(const fs::path& folder) {
  auto manifest = read_manifest(folder);
  return manifest && names_extension(*manifest);
}

}  // namespace foldmix::installer
