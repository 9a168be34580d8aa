/*
 * Checks an ordered list of X.509 certificates, the signer's first, through OpenSSL, and builds
 * the store of roots for timestamps. DER input becomes a list of owning pointers in
 * parse_certificates; the link, weakness and validity checks then each walk such a list from the
 * front and return the text of the first problem, or nothing. Errors OpenSSL leaves in the
 * thread's queue are dropped after expected failures, so that a later openssl_reason does not
 * report an old one.
 */
#include "package_signature/certificate_chain.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "common/excerpt.hpp"
#include "common/text.hpp"
#include "platform/sha256.hpp"
#include "package_signature/time_text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr std::size_t kSubjectBytes = 256;
constexpr int kMinRsaBits = 2048;

// "the signer's certificate" or "certificate 2 of the chain"; "the
// timestamp's certificate" or "certificate 2 of the timestamp's chain".
std::string certificate_name(std::size_t index, ChainOf whose = ChainOf::signature) {
  const bool signature = whose == ChainOf::signature;
  if (index == 0) return signature ? "the signer's certificate" : "the timestamp's certificate";
  return fmt::format("certificate {} of the {}chain", index + 1, signature ? "" : "timestamp's ");
}

// Uses the signature wording, so it suits only the signer's chain, as in "certificate 2 of the
// chain (CN = Example CA)".
std::string certificate_named(const CertificateChain& chain, std::size_t index) {
  return fmt::format("{} ({})", certificate_name(index), subject_line(chain[index].get()));
}

// The system's roots, looked up by subject hash in its certificate folder, so
// that a check reads the one file of the issuer it asks for instead of
// parsing the whole bundle; a bundle named by SSL_CERT_FILE is read too, as
// OpenSSL's default paths would.
bool add_system_roots(X509_STORE* store) {
  // A folder named in the environment replaces the built-in one; the two are not combined.
  const char* folders = std::getenv(X509_get_default_cert_dir_env());
  X509_LOOKUP* by_hash = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (by_hash == nullptr ||
      X509_LOOKUP_add_dir(by_hash, folders != nullptr ? folders : X509_get_default_cert_dir(), X509_FILETYPE_PEM) != 1)
    return false;
  const char* bundle = std::getenv(X509_get_default_cert_file_env());
  if (bundle == nullptr) return true;
  X509_LOOKUP* from_file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  // A bundle that is named but cannot be loaded makes the result false, though the folder lookup
  // added above stays in the store.
  return from_file != nullptr && X509_LOOKUP_load_file(from_file, bundle, X509_FILETYPE_PEM) == 1;
}

// The chain must not be empty: its first certificate is the one verified, and the rest are only
// offered as possible intermediates, never as roots.
bool verifies_with_system_roots(const CertificateChain& chain) {
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context || !add_system_roots(store.get())) return false;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) return false;
    // Pushing takes no reference of its own, so the stack's share is counted here, after the push,
    // and a failed push leaves the count unchanged.
    X509_up_ref(chain[i].get());
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), untrusted.get()) != 1) return false;
  // Validity periods are left to validity_problem, which judges them at a time its caller chooses.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
  return X509_verify_cert(context.get()) == 1;
}

bool signed_with_md5(X509* certificate) {
  int digest = NID_undef;
  int key_type = NID_undef;
  // Splits the signature algorithm into its digest and key type, so one comparison covers MD5
  // paired with any kind of key.
  return OBJ_find_sigid_algs(X509_get_signature_nid(certificate), &digest, &key_type) == 1 && digest == NID_md5;
}

// Basic constraints with CA:TRUE, or an old version 1 root, which has no
// extensions and is an authority by being self-signed.
bool is_authority(X509* certificate) {
  constexpr int kBasicConstraintsCa = 1;
  constexpr int kSelfSignedVersion1 = 3;
  // A nonzero result is not enough: OpenSSL also returns other values, such as 4 for a certificate
  // that has only the key usage for signing certificates.
  const int kind = X509_check_ca(certificate);
  return kind == kBasicConstraintsCa || kind == kSelfSignedVersion1;
}

// Why the certificate at `index` is too weak, on its own or as the issuer of
// the one before it.
std::optional<std::string> certificate_weakness(X509* certificate, std::size_t index, ChainOf whose) {
  const std::string name = certificate_name(index, whose);
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  forget_openssl_errors();
  if (key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < kMinRsaBits)
    return fmt::format("{} has a {}-bit RSA key; at least {} bits are required", name, EVP_PKEY_get_bits(key),
                       kMinRsaBits);
  if (signed_with_md5(certificate)) return fmt::format("{} is signed with MD5, which can be forged", name);
  // The first certificate signs content rather than certificates, so only those after it must be
  // authorities.
  if (index > 0 && !is_authority(certificate))
    return fmt::format("{} issues {} but is not a certificate authority (its basic constraints lack CA:TRUE)", name,
                       certificate_name(index - 1, whose));
  return std::nullopt;
}

// Adds every certificate of the PEM text; running out of blocks ends the
// text, anything else is a damaged block.
Result<void> add_pem_certificates(X509_STORE* store, std::string_view pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return fail(openssl_reason("out of memory"));
  // The last error is examined after the loop, so one left by earlier work must not be mistaken
  // for a damaged block.
  ERR_clear_error();
  // The store takes its own reference, so each certificate can be released at the end of its
  // round.
  while (X509Ptr certificate{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)})
    if (X509_STORE_add_cert(store, certificate.get()) != 1) return fail(openssl_reason("out of memory"));
  // The reader returns null both at the end of the text and on a damaged block; only the queued
  // error tells them apart.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
    return fail(openssl_reason("a damaged certificate"));
  forget_openssl_errors();
  return {};
}

}  // namespace

std::optional<std::string> weakness_problem(std::span<X509* const> chain, ChainOf whose) {
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (auto weakness = certificate_weakness(chain[i], i, whose)) return weakness;
  return std::nullopt;
}

// The pointers are borrowed without adding references, so the chain must outlive the returned
// vector.
std::vector<X509*> certificates_of(const CertificateChain& chain) {
  std::vector<X509*> certificates;
  for (const X509Ptr& certificate : chain) certificates.push_back(certificate.get());
  return certificates;
}

Result<X509StorePtr> trusted_roots(std::string_view roots_pem) {
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail(openssl_reason("out of memory"));
  if (!add_system_roots(store.get())) forget_openssl_errors();  // no system roots: only the build's
  // Missing system roots are tolerated, but roots that cannot be read from the given text fail the
  // whole call.
  if (auto added = add_pem_certificates(store.get(), roots_pem); !added)
    return fail(fmt::format("the build's timestamp roots cannot be read: {}", added.error()));
  return store;
}

Result<CertificateChain> parse_certificates(std::span<const Bytes> ders) {
  CertificateChain chain;
  for (std::size_t i = 0; i < ders.size(); ++i) {
    const unsigned char* at = ders[i].data();
    X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(ders[i].size())));
    // Parsing moves `at` past what it consumed, so this also refuses an entry with extra bytes
    // after its certificate.
    if (!certificate || at != ders[i].data() + ders[i].size()) {
      forget_openssl_errors();
      return fail(fmt::format("{} cannot be read as an X.509 certificate", certificate_name(i)));
    }
    chain.push_back(std::move(certificate));
  }
  return chain;
}

std::optional<std::string> chain_link_problem(const CertificateChain& chain) {
  // Written as i + 1 because size() - 1 would wrap around on an empty chain. Empty and
  // single-certificate chains have no link to check and pass.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    X509* issuer = chain[i + 1].get();
    EVP_PKEY* issuer_key = X509_get0_pubkey(issuer);
    // X509_check_issued compares names and extensions but not the signature itself, hence the
    // separate X509_verify with the issuer's key.
    const bool issued = X509_check_issued(issuer, chain[i].get()) == X509_V_OK;
    const bool signed_by_issuer = issuer_key != nullptr && X509_verify(chain[i].get(), issuer_key) == 1;
    forget_openssl_errors();
    if (!issued || !signed_by_issuer)
      return fmt::format("the certificate chain is broken: {} is not issued by the certificate after it",
                         certificate_named(chain, i));
  }
  return std::nullopt;
}

std::optional<std::string> validity_problem(const CertificateChain& chain, TimePoint at) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto from = asn1_time_point(X509_get0_notBefore(chain[i].get()));
    const auto until = asn1_time_point(X509_get0_notAfter(chain[i].get()));
    if (!from || !until)
      return fmt::format("{} has a validity period that cannot be read", certificate_named(chain, i));
    // Both ends are inclusive: a time equal to the start or the end of the period is still valid.
    if (at < *from) return fmt::format("{} is not valid before {}", certificate_named(chain, i), time_text(*from));
    if (at > *until) return fmt::format("{} expired on {}", certificate_named(chain, i), time_text(*until));
  }
  return std::nullopt;
}

std::string subject_line(X509* certificate) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return "";
  // Non-ASCII characters as UTF-8; control characters escaped.
  constexpr unsigned long kFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
  X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, kFlags);
  // This will point into the memory BIO's own buffer, so the text has to be copied out while `out`
  // is alive.
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  const std::string text = lossy_utf8(std::string_view(bytes, length > 0 ? static_cast<std::size_t>(length) : 0));
  const std::string_view kept = utf8_prefix(text, kSubjectBytes);
  // Equal sizes mean nothing was cut; otherwise three dots mark the shortened subject, on top of
  // the kSubjectBytes limit.
  return kept.size() == text.size() ? text : std::string(kept) + "...";
}

Result<std::string> key_fingerprint(X509* certificate) {
  // Starting from null makes OpenSSL allocate the buffer, which is freed below before the digest's
  // result is looked at. Since only the public key is hashed, a certificate reissued for the same
  // key keeps its fingerprint.
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (length <= 0) return fail(openssl_reason("the certificate's public key cannot be encoded"));
  auto digest = platform::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  if (!digest) return fail(digest.error());
  return platform::hex(*digest);
}

Result<TimePoint> not_after(X509* certificate) { return asn1_time_point(X509_get0_notAfter(certificate)); }

bool ends_at_system_root(const CertificateChain& chain) {
  const bool trusted = verifies_with_system_roots(chain);
  // An untrusted root is an ordinary answer here, so the errors from the failed verification are
  // dropped.
  forget_openssl_errors();
  return trusted;
}

}  // namespace foldmix::package_signature
