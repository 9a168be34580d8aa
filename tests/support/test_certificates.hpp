#pragma once

// Keys and certificates made with OpenSSL while a test runs, never kept as
// files in the tree: a self-signed signer, a chain from a root, an expired
// signer, a time-stamping authority.

#include <chrono>
#include <filesystem>
#include <string>

#include "package_signature/openssl_holders.hpp"

namespace foldmix::testing {

using Clock = std::chrono::system_clock;

struct TestIdentity {
  package_signature::EvpPkeyPtr key;
  package_signature::X509Ptr certificate;
};

struct CertificateRequest {
  std::string common_name = "Foldmix Test Signer";
  Clock::time_point not_before = Clock::now() - std::chrono::hours(24);
  Clock::time_point not_after = Clock::now() + std::chrono::hours(24 * 365);
  bool authority = false;      // may issue certificates (basic constraints, key usage)
  // With authority: basic constraints CA:TRUE; false leaves them out (the
  // key usage still allows signing certificates).
  bool ca_flag = true;
  bool time_stamping = false;  // the critical extended key usage a time-stamping authority needs
  int key_bits = 2048;         // the RSA key's size
  // The digest the issuer signs the certificate with; SHA-256 when none.
  const EVP_MD* signature_digest = nullptr;
  // The end of validity as ASN.1 text ("99991231235959Z"), for a time beyond
  // what the clock holds; not_after when empty.
  std::string not_after_text;
};

// A fresh RSA key and a certificate for it, issued by `issuer` or
// self-signed when there is none. Fails the test on an OpenSSL failure.
TestIdentity make_identity(const CertificateRequest& request, const TestIdentity* issuer = nullptr);

// Another owner of the same object.
package_signature::X509Ptr shared(X509* certificate);
package_signature::EvpPkeyPtr shared(EVP_PKEY* key);

std::string certificate_pem(X509* certificate);
std::string private_key_pem(EVP_PKEY* key);

// Writes the text to a new file and returns its path.
std::filesystem::path write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace foldmix::testing
