/*
 * Checks an RSA signature over given bytes with the key in the signer's certificate.
 * rsa_signature_problem settles the key type first, and signature_holds then does the OpenSSL
 * work. A failure inside OpenSSL gives the same answer as a signature that does not match.
 */
#include "package_signature/rsa_signature.hpp"

#include "package_signature/openssl_holders.hpp"

namespace foldmix::package_signature {
namespace {

bool signature_holds(EVP_PKEY* key, SignatureHash hash, std::string_view signed_bytes,
                     std::span<const unsigned char> signature) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  const EVP_MD* digest = hash == SignatureHash::sha1 ? EVP_sha1() : EVP_sha256();
  // The steps run left to right and stop at the first failure. Only a result of exactly 1 counts
  // as success, since OpenSSL may also return 0 or a negative value.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
}

}  // namespace

std::optional<std::string> rsa_signature_problem(X509* signer, SignatureHash hash, std::string_view signed_bytes,
                                                 std::span<const unsigned char> signature) {
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    forget_openssl_errors();
    return "the signer's certificate does not hold an RSA key";
  }
  const bool holds = signature_holds(key, hash, signed_bytes, signature);
  // Cleared on success and failure alike, so that no stale error is taken for the reason of a
  // later one.
  forget_openssl_errors();
  if (!holds) return "the signature value does not match the signed information and the signer's key";
  return std::nullopt;
}

}  // namespace foldmix::package_signature
