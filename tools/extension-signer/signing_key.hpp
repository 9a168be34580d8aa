#pragma once

// What a package is signed with: the signer's private key and certificate
// chain (the signer's first), and optionally a local time-stamping
// authority; read from PEM files.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "package_signature/openssl_holders.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::extension_signer {

struct SigningKey {
  package_signature::EvpPkeyPtr key;
  std::vector<package_signature::X509Ptr> chain;  // the signer's certificate first
};

// A time-stamping authority run in this process: its key, and its
// certificate (which must have the time-stamping extended key usage).
struct TimestampAuthority {
  package_signature::EvpPkeyPtr key;
  package_signature::X509Ptr certificate;
  // The time it puts in its tokens; now when not given.
  std::optional<package_signature::TimePoint> time;
};

// The private key in `key_file`, and every certificate in `chain_files`, in
// order; the first must be the key's.
Result<SigningKey> load_signing_key(const std::filesystem::path& key_file,
                                    std::span<const std::filesystem::path> chain_files);

Result<TimestampAuthority> load_timestamp_authority(const std::filesystem::path& key_file,
                                                    const std::filesystem::path& certificate_file);

}  // namespace foldmix::extension_signer
