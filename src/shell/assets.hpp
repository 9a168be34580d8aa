#pragma once

// The built-in page files: stored Brotli-compressed, decompressed on request.

#include "common/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace foldmix::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed size in bytes
};

struct ServedAsset {
  std::string bytes;
  std::string_view mime_type;
};

std::string_view mime_type_for(std::string_view path);

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  bool contains(std::string_view path) const { return find(path) != nullptr; }

  // The file for a request path; "/" names the page document.
  Result<ServedAsset> read(std::string_view path) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

// The table generated from the page build.
std::span<const EmbeddedAsset> builtin_assets();

}  // namespace foldmix::shell
