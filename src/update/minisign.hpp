#pragma once

// Verifying files against minisign signatures: Ed25519 over the file
// (legacy "Ed") or over its BLAKE2b-512 hash ("ED"), with the key id of the
// signature matching the key's, and the global signature over the
// signature and its trusted comment.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::update {

// `public_key_text` is the Base64 text of a minisign public-key file (its
// comment line and key line); `signature_text` the Base64 text of a
// minisign signature file. Fails with a sentence a user can act on when
// either cannot be read or the file does not verify.
Result<void> verify_file(const std::filesystem::path& file, std::string_view signature_text,
                         std::string_view public_key_text);

// The trusted comment of a signature that verified, for the log.
Result<std::string> trusted_comment(std::string_view signature_text);

}  // namespace foldmix::update
