#pragma once

// The update manifest the vendor publishes, and semantic-version order.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::update {

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b` in
// semantic-version order (pre-releases below their release, build metadata
// ignored); an error names the text that is no semantic version.
Result<int> compare_versions(std::string_view a, std::string_view b);

struct UpdateOffer {
  std::string version;                  // without leading "v"
  std::optional<std::string> notes;     // "notes"
  std::optional<std::string> pub_date;  // "pub_date", RFC 3339 as given
  std::string url;                      // the archive, https
  std::string signature;                // Base64 text of a minisign signature file
  nlohmann::json raw;                   // the manifest as received
};

// Reads a manifest body. Nothing when the offered version is not newer than
// `current_version`; an error when the manifest cannot be read or offers a
// newer version without an entry for `platform_key` (or top-level "url" and
// "signature").
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body, std::string_view current_version,
                                                 std::string_view platform_key);

}  // namespace foldmix::update
