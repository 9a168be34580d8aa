#pragma once

// The signature over the canonical SignedInfo: RSA PKCS #1 v1.5 with SHA-1
// or SHA-256, by the signer's certificate key.

#include <openssl/x509.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "package_signature/algorithms.hpp"

namespace foldmix::package_signature {

// Why `signature` is not the certificate key's signature of `signed_bytes`;
// nothing when it is.
std::optional<std::string> rsa_signature_problem(X509* signer, SignatureHash hash, std::string_view signed_bytes,
                                                 std::span<const unsigned char> signature);

}  // namespace foldmix::package_signature
