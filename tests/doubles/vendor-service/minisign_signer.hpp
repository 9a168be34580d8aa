#pragma once

// Signs the packages the service hosts as `minisign -S` signs a file: a
// prehashed Ed25519 signature ("ED") and a trusted comment, with a secret
// key made without a password (`minisign -G -W`).

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::vendor {

class MinisignSigner {
 public:
  // Reads a minisign secret-key file. Throws std::runtime_error when it is
  // not one, or when its key is protected by a password.
  explicit MinisignSigner(const std::filesystem::path& secret_key_file);

  // The text of the .minisig file for `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment) const;

 private:
  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, 64> secret_key_{};
};

}  // namespace foldmix::vendor
