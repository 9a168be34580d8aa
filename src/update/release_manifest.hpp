#pragma once

// The release manifest the vendor publishes for the installer's own
// self-update (not an extension's CEP manifest). Semantic-version order comes
// with it (compare_versions).

#include "common/result.hpp"
#include "common/version_order.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::update {

struct UpdateOffer {
  std::string version;                  // without leading "v"
  std::optional<std::string> notes;     // "notes"
  std::optional<std::string> pub_date;  // "pub_date", RFC 3339 as given
  std::string url;                      // the archive, https
  std::string signature;                // Base64 text of a minisign signature file
  nlohmann::json raw;                   // the manifest as received
};

// Reads the update manifest's body. Nothing when the offered version is not newer than
// `current_version`; an error when the manifest cannot be read or offers a
// newer version without an entry for `platform_key` (or top-level "url" and
// "signature").
Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body, std::string_view current_version,
                                                        std::string_view platform_key);

}  // namespace foldmix::update
