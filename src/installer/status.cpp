#include "installer/status.hpp"

#include "common/text.hpp"
#include "installer/manifest.hpp"
#include "common/version_number.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;
// The marker holds one version number.
constexpr std::size_t kMaxVersionFileBytes = 64 * 1024;

// The installed version of a matching extension folder.
Result<std::string> installed_version(const fs::path& folder, const std::string& manifest) {
  const fs::path marker = folder / kVersionMarker;
  std::error_code ec;
  if (!fs::exists(marker, ec)) {
    logging::debug(kTarget, "No .foldmix-version file, reading version from manifest");
    return extract_bundle_version(manifest).value_or("unknown");
  }
  auto text = read_utf8_file(marker, kMaxVersionFileBytes);
  if (!text) return fail(fmt::format("Failed to read version file: {}", text.error()));
  // The user can write the marker; what it holds is shown and logged, so
  // only a version number (or nothing) is taken, and its bytes are not repeated.
  std::string version = trim_white_space(*text);
  if (!version.empty() && !is_version_number(version))
    return fail(fmt::format("Failed to read version file: it holds no version number ({})", kVersionNumberRule));
  return version;
}

}  // namespace

nlohmann::ordered_json to_json(const PluginStatus& status) {
  nlohmann::ordered_json out;
  out["installed"] = status.installed;
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  return out;
}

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
  fs::directory_iterator entries(dir, ec);
  if (ec) return fail(fmt::format("Failed to read extensions directory: {}", ec.message()));

  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    const std::string name = path_text(folder.filename());
    std::error_code kind;
    if (!fs::is_directory(folder, kind)) continue;
    const auto manifest = read_manifest(folder);
    if (!manifest) {
      logging::debug(kTarget, "Skipping {}: no CSXS/manifest.xml", name);
      continue;
    }
    if (!names_extension(*manifest)) {
      logging::debug(kTarget, "Skipping {}: manifest does not match bundle ID", name);
      continue;
    }
    auto version = installed_version(folder, *manifest);
    if (!version) return fail(version.error());
    logging::info(kTarget, "Plugin found in {}: installed=true, version={}", name, quoted_as_some(*version));
    return PluginStatus{true, *version};
  }
  logging::info(kTarget, "Plugin not found in any subdirectory: installed=false");
  return PluginStatus{};
}

}  // namespace foldmix::installer
