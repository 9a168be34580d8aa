#pragma once

// SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA
// instructions where it has them: the one hash the installer uses for the
// files of a package, their list and their signature.

#include "common/result.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace foldmix::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// A hash fed piece by piece, by one thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  // The digest of everything fed; fails only when the library could not
  // hash at all (no memory).
  Result<Sha256Digest> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

Result<Sha256Digest> sha256(std::string_view bytes);

// Lower-case hex, two digits a byte.
std::string hex(std::span<const unsigned char> bytes);

}  // namespace foldmix::platform
