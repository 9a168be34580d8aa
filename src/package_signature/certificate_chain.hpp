#pragma once

// The chain of certificates a signature carries, the signer's first: each
// issued and signed by the next, the last one self-signed or not, none with
// weak cryptography. Whether the system trusts its root is information only.
// Also the store of roots a timestamp's authority must chain to.

#include <optional>
#include <span>
#include <string_view>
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

// Whose certificates a chain holds, for the texts that name one.
enum class ChainOf { signature, timestamp };

// The first certificate with weak cryptography, the first of the chain
// first: an RSA key below 2048 bits, a signature made with MD5, or an issuer
// (any certificate after the first) that is not a certificate authority.
std::optional<std::string> weakness_problem(std::span<X509* const> chain, ChainOf whose);

// The certificates of a chain, as they are held.
std::vector<X509*> certificates_of(const CertificateChain& chain);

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

// A store of the system's roots and the certificates of `roots_pem` (PEM
// text, may be empty); fails when that text holds a damaged block.
Result<X509StorePtr> trusted_roots(std::string_view roots_pem);

}  // namespace foldmix::package_signature
