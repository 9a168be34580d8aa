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

// The Content-Security-Policy every built-in page file is served with. The
// page loads its script, style sheet and logo from its own origin and
// nothing else; it reaches the backend through the bridge, which the shell
// injects as a user script and which no policy applies to. Vue sets styles
// through the CSSOM, which needs no 'unsafe-inline'.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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
