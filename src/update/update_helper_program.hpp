#pragma once

// The body of foldmix-update-helper, the program that replaces the bundle
// with administrator rights. It trusts nothing its caller hands it: the
// bundle it replaces is the one it sits in, and the archive must carry the
// build's signature and the offered version.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::update {

// What the caller asks for (the helper's arguments).
struct HelperRequest {
  std::filesystem::path archive;
  std::filesystem::path signature_file;
  std::string offered_version;
};

// What the helper knows of itself.
struct HelperSelf {
  std::filesystem::path program;  // its own executable file, links resolved
  std::string_view public_key;    // the build's key setting; without a key it refuses every update
  std::string_view running_version;
};

// Copies the archive into a private folder and verifies the copy against
// the signature and key; finds the bundle around `self.program` (in its
// libexec/foldmix-plugin-installer/), which must be owned by root and
// writable by no one else, as must every folder above it; then replaces it
// with the copy, the new bundle checked against the offered and running
// versions, all relative to descriptors opened without following links.
Result<void> update_helper_main(const HelperRequest& request, const HelperSelf& self);

}  // namespace foldmix::update
