/*
 * Finds page files in a table of compressed entries and unpacks them on each read, without
 * caching. read gets the entry from find, decompresses it into a buffer of the recorded size and
 * adds the type mime_type_for derives from the path.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace foldmix::shell {

// Goes by the ending alone and minds case: "/logo.svg" is image/svg+xml, "/LOGO.SVG" the general
// binary type.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  for (const auto& [extension, type] : types)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets_)
    if (asset.path == path) return &asset;
  return nullptr;
}

Result<ServedAsset> AssetTable::read(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return fail(fmt::format("No built-in page file {}", path));
  std::string bytes(asset->size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. Longer data makes the
  // decoder fail; shorter data is caught by the comparison with the recorded size.
  size_t decoded = bytes.size();
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  if (BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded, out) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset->size)
    return fail(fmt::format("The built-in page file {} is damaged", asset->path));
  // The type comes from the entry's path, not the requested one: "/" has no ending, but
  // "/index.html" gives text/html.
  return ServedAsset{std::move(bytes), mime_type_for(asset->path)};
}

}  // namespace foldmix::shell
