/*
 * Computes SHA-256 digests by streaming bytes through one OpenSSL digest context per object. The
 * constructor prepares the context, update feeds it and finish closes it. An error on the way is
 * only recorded in failed_ and comes out as the result of finish, so callers check in one place.
 * sha256 runs these steps for a single buffer.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

namespace foldmix::platform {

namespace {

// Fetched once: OpenSSL looks an algorithm up again, under its locks, on
// every init it is not given a fetched one for.
const EVP_MD* sha256_algorithm() {
  static const struct Fetched {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ~Fetched() { EVP_MD_free(md); }
  } fetched;
  return fetched.md;
}

}  // namespace

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  failed_ = !context_->evp || sha256_algorithm() == nullptr ||
            EVP_DigestInit_ex(context_->evp.get(), sha256_algorithm(), nullptr) != 1;
}

// Defaulted here and not in the header, because unique_ptr can only delete a Context whose full
// definition is known.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  failed_ = EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1;
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) != 1 || length != digest.size())
    return fail("the SHA-256 hash could not be computed");
  // From here on update does nothing and a second finish returns the error.
  failed_ = true;  // a finished context takes no more input
  return digest;
}

Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // The high half comes first: 0x3a gives '3', then 'a'.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace foldmix::platform
