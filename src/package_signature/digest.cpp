/*
 * Computes SHA-256 digests in one call and writes bytes as hex; the text overload only views its
 * characters as unsigned bytes.
 */
#include "package_signature/digest.hpp"

#include <openssl/evp.h>

namespace foldmix::package_signature {

Result<Sha256> sha256(std::span<const unsigned char> bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  // A digest that does not exactly fill the array counts as a failure too.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return fail("the SHA-256 hash could not be computed");
  return digest;
}

Result<Sha256> sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: 0xA7 becomes "a7".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace foldmix::package_signature
