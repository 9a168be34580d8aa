/*
 * Makes RSA keys and X.509 certificates in memory with OpenSSL and turns them into PEM text or
 * files for tests. make_identity allocates the key and the empty certificate, and fill_certificate
 * then sets the fields, adds the extensions and signs last, because the signature covers
 * everything before it. With no issuer, the certificate stands in as its own signer. The OpenSSL
 * steps report through gtest assertions, so the helpers that use ASSERT return void.
 */
#include "support/test_certificates.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace foldmix::testing {
namespace {

using package_signature::BioPtr;
using package_signature::EvpPkeyPtr;
using package_signature::X509Ptr;

struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

// The context names both certificates because values such as "hash" and "keyid:always" are
// computed from them. X509_add_ext stores a copy, so the holder still frees its own extension; -1
// appends it after those already there.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  ASSERT_TRUE(extension) << value;
  ASSERT_EQ(X509_add_ext(certificate, extension.get(), -1), 1);
}

void set_time(ASN1_TIME* field, Clock::time_point time) {
  ASSERT_NE(ASN1_TIME_set(field, Clock::to_time_t(time)), nullptr);
}

void fill_certificate(X509* certificate, EVP_PKEY* key, const CertificateRequest& request, const TestIdentity* issuer) {
  // Counts up over the whole process, so two certificates from one issuer differ in serial number.
  static long serial = 1;
  ASSERT_EQ(X509_set_version(certificate, X509_VERSION_3), 1);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  set_time(X509_getm_notBefore(certificate), request.not_before);
  // The text wins over not_after whenever it is set.
  if (request.not_after_text.empty())
    set_time(X509_getm_notAfter(certificate), request.not_after);
  else
    ASSERT_EQ(ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate), request.not_after_text.c_str()), 1);
  ASSERT_EQ(X509_set_pubkey(certificate, key), 1);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Foldmix Tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the subject entries
  // must be in place by now.
  X509* signer = issuer != nullptr ? issuer->certificate.get() : certificate;
  ASSERT_EQ(X509_set_issuer_name(certificate, X509_get_subject_name(signer)), 1);

  // The key must already be set, since "hash" is taken over it. This extension also comes before
  // the authority key identifier, which when self-signed copies the identifier from this same
  // certificate and fails if there is none.
  add_extension(certificate, signer, NID_subject_key_identifier, "hash");
  add_extension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  if (request.authority) {
    if (request.ca_flag) add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, signer, NID_key_usage, "critical,digitalSignature");
  }
  if (request.time_stamping) add_extension(certificate, signer, NID_ext_key_usage, "critical,timeStamping");
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : key;
  const EVP_MD* digest = request.signature_digest != nullptr ? request.signature_digest : EVP_sha256();
  // X509_sign returns the signature's size, so success is any positive number, not 1.
  ASSERT_GT(X509_sign(certificate, signing_key, digest), 0);
}

}  // namespace

TestIdentity make_identity(const CertificateRequest& request, const TestIdentity* issuer) {
  TestIdentity identity{EvpPkeyPtr(EVP_RSA_gen(static_cast<unsigned>(request.key_bits))), X509Ptr(X509_new())};
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the null check below
  // keeps a failed allocation away from fill_certificate.
  EXPECT_TRUE(identity.key && identity.certificate);
  if (identity.key && identity.certificate)
    fill_certificate(identity.certificate.get(), identity.key.get(), request, issuer);
  return identity;
}

// The added reference belongs to the returned holder; without it two owners would release the same
// one.
X509Ptr shared(X509* certificate) {
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

EvpPkeyPtr shared(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return EvpPkeyPtr(key);
}

namespace {

// `write` returns 1 on success, as the PEM writers do; anything else gives an empty string. The
// bytes belong to the BIO, so they are copied before it is freed.
template <class Write>
std::string pem_text(const Write& write) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || write(out.get()) != 1) return "";
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace

std::string certificate_pem(X509* certificate) {
  return pem_text([&](BIO* out) { return PEM_write_bio_X509(out, certificate); });
}

std::string private_key_pem(EVP_PKEY* key) {
  // No cipher and no passphrase: the key is written unencrypted.
  return pem_text([&](BIO* out) { return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::filesystem::path write_text_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace foldmix::testing
