#pragma once

// Writing a signed package: a ZIP whose first entry is the mimetype file,
// stored, then the files, then META-INF/signatures.xml over all of them.

#include <filesystem>
#include <span>

#include "common/result.hpp"
#include "extension-signer/signature_file.hpp"

namespace foldmix::extension_signer {

// Signs `files` (without a mimetype or signature file) and writes the
// package to `package`, replacing what is there.
Result<void> write_signed_package(const std::filesystem::path& package, std::span<const PackageEntry> files,
                                  const SigningKey& signer, const SigningOptions& options);

}  // namespace foldmix::extension_signer
