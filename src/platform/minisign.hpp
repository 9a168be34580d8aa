#pragma once

// Verifying files against minisign signatures: Ed25519 over the file
// (legacy "Ed") or over its BLAKE2b-512 hash ("ED"), by the one of the
// configured keys whose key id the signature names, and the global
// signature over the signature and its trusted comment.

#include "common/result.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::platform {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> ed25519{};
};

// The keys a build trusts; any of them may sign. Empty: no key at all.
using MinisignKeys = std::vector<MinisignKey>;

// What is signed, as the failure texts name it ("The update signature
// cannot be read: ...", "The update archive ... cannot be read: ..."), and
// how its signature file arrives: the update manifest carries it as Base64
// text, a detached signature file is read as it is.
struct MinisignSubject {
  std::string_view what = "update";
  std::string_view file_kind = "archive";
  bool signature_in_base64 = true;
};
inline constexpr MinisignSubject kUpdateSubject{};
inline constexpr MinisignSubject kPackageSubject{.what = "package", .file_kind = "package", .signature_in_base64 = false};

// A key setting: the Base64 texts of minisign public-key files (each its
// comment line and key line), separated by ';' or white space. Nothing but
// separators is no key; a text that is not a key fails, naming its place
// in the list.
Result<MinisignKeys> read_minisign_keys(std::string_view setting, const MinisignSubject& subject = kUpdateSubject);

// `signature_text` is a minisign signature file, in Base64 or as it is
// (subject.signature_in_base64). Fails
// with a sentence a user can act on when there is no key, the signature
// cannot be read, names none of the keys, or the file does not verify.
Result<void> verify_file(const std::filesystem::path& file, std::string_view signature_text, const MinisignKeys& keys,
                         const MinisignSubject& subject = kUpdateSubject);

// The trusted comment of a signature that verified, for the log.
Result<std::string> trusted_comment(std::string_view signature_text, const MinisignSubject& subject = kUpdateSubject);

}  // namespace foldmix::platform
