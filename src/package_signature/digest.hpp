#pragma once

// Hashes through OpenSSL's EVP interface (which uses the processor's SHA
// instructions), and digests as hex text.

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// Fails only when the library cannot hash at all.
Result<Sha256> sha256(std::string_view bytes);
Result<Sha256> sha256(std::span<const unsigned char> bytes);

// Lower-case hex, two digits a byte.
std::string hex(std::span<const unsigned char> bytes);

}  // namespace foldmix::package_signature
