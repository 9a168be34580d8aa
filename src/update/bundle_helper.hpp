#pragma once

// The work of foldmix-update-helper, the program that replaces the bundle
// with administrator rights. It trusts nothing its caller hands it.

#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace foldmix::update {

// Copies `archive` into a private folder, verifies the copy against
// `signature_file` and `public_key` (the build's key; an empty key refuses
// every update), checks that `bundle` is a bundle this program may replace,
// and replaces it with the copy.
Result<void> run_update_helper(const std::filesystem::path& archive, const std::filesystem::path& signature_file,
                               const std::filesystem::path& bundle, std::string_view public_key);

}  // namespace foldmix::update
