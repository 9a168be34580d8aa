#include "package_signature/certificate_chain.hpp"

#include <fmt/format.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "common/excerpt.hpp"
#include "common/text.hpp"
#include "platform/sha256.hpp"
#include "package_signature/time_text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr std::size_t kSubjectBytes = 256;

// "the signer's certificate" or "certificate 2 of the chain".
std::string certificate_name(std::size_t index) {
  return index == 0 ? std::string("the signer's certificate") : fmt::format("certificate {} of the chain", index + 1);
}

std::string certificate_named(const CertificateChain& chain, std::size_t index) {
  return fmt::format("{} ({})", certificate_name(index), subject_line(chain[index].get()));
}

// The system's roots, looked up by subject hash in its certificate folder, so
// that a check reads the one file of the issuer it asks for instead of
// parsing the whole bundle; a bundle named by SSL_CERT_FILE is read too, as
// OpenSSL's default paths would.
bool add_system_roots(X509_STORE* store) {
  const char* folders = std::getenv(X509_get_default_cert_dir_env());
  X509_LOOKUP* by_hash = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (by_hash == nullptr ||
      X509_LOOKUP_add_dir(by_hash, folders != nullptr ? folders : X509_get_default_cert_dir(), X509_FILETYPE_PEM) != 1)
    return false;
  const char* bundle = std::getenv(X509_get_default_cert_file_env());
  if (bundle == nullptr) return true;
  X509_LOOKUP* from_file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  return from_file != nullptr && X509_LOOKUP_load_file(from_file, bundle, X509_FILETYPE_PEM) == 1;
}

bool verifies_with_system_roots(const CertificateChain& chain) {
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context || !add_system_roots(store.get())) return false;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) return false;
    X509_up_ref(chain[i].get());
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), untrusted.get()) != 1) return false;
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
  return X509_verify_cert(context.get()) == 1;
}

}  // namespace

Result<CertificateChain> parse_certificates(std::span<const Bytes> ders) {
  CertificateChain chain;
  for (std::size_t i = 0; i < ders.size(); ++i) {
    const unsigned char* at = ders[i].data();
    X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(ders[i].size())));
    if (!certificate || at != ders[i].data() + ders[i].size()) {
      forget_openssl_errors();
      return fail(fmt::format("{} cannot be read as an X.509 certificate", certificate_name(i)));
    }
    chain.push_back(std::move(certificate));
  }
  return chain;
}

std::optional<std::string> chain_link_problem(const CertificateChain& chain) {
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    X509* issuer = chain[i + 1].get();
    EVP_PKEY* issuer_key = X509_get0_pubkey(issuer);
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
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  const std::string text = lossy_utf8(std::string_view(bytes, length > 0 ? static_cast<std::size_t>(length) : 0));
  const std::string_view kept = utf8_prefix(text, kSubjectBytes);
  return kept.size() == text.size() ? text : std::string(kept) + "...";
}

Result<std::string> key_fingerprint(X509* certificate) {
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
  forget_openssl_errors();
  return trusted;
}

}  // namespace foldmix::package_signature
