#include "installer/manifest.hpp"

#include "common/text.hpp"
#include "installer/locations.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace foldmix::installer {
namespace fs = std::filesystem;

std::optional<std::string> read_utf8_file(const fs::path& file, std::error_code& ec) {
  std::error_code kind;
  if (fs::is_directory(file, kind)) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) {
    ec = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  if (!is_valid_utf8(text)) {
    ec = std::make_error_code(std::errc::illegal_byte_sequence);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> read_manifest(const fs::path& folder) {
  const fs::path manifest = folder / kManifestPath;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return std::nullopt;
  return read_utf8_file(manifest, ec).value_or("");
}

bool names_extension(std::string_view manifest) {
  return manifest.find(fmt::format("ExtensionBundleId=\"{}\"", kBundleId)) != std::string_view::npos;
}

bool manifest_names_extension(const fs::path& folder) {
  auto manifest = read_manifest(folder);
  return manifest && names_extension(*manifest);
}

}  // namespace foldmix::installer
