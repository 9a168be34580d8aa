#pragma once

// The chain of certificates a signature carries, the signer's first: each
// issued and signed by the next, the last one self-signed or not. Whether
// the system trusts its root is information only.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "package_signature/base64.hpp"
#include "package_signature/openssl_holders.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

using CertificateChain = std::vector<X509Ptr>;

// Parses DER certificates; fails naming the first that does not parse.
Result<CertificateChain> parse_certificates(std::span<const Bytes> ders);

// The first certificate not issued and signed by the one after it.
std::optional<std::string> chain_link_problem(const CertificateChain& chain);

// The first certificate not valid at `at`.
std::optional<std::string> validity_problem(const CertificateChain& chain, TimePoint at);

// A certificate's subject on one line.
std::string subject_line(X509* certificate);

// The lower-case hex SHA-256 of the certificate's SubjectPublicKeyInfo (DER).
Result<std::string> key_fingerprint(X509* certificate);

Result<TimePoint> not_after(X509* certificate);

// Whether the chain leads to a root in OpenSSL's default verify paths,
// whatever the certificates' times.
bool ends_at_system_root(const CertificateChain& chain);

}  // namespace foldmix::package_signature
