/*
 * Turns a minisign secret-key file into signature text. Construction starts libsodium, decodes the
 * key line and keeps only the key id and the secret key, so signing needs no file access
 * afterwards; a file that fails a check ends construction with an exception. Signing hashes the
 * data, signs the hash, then signs that signature joined with the trusted comment, so the second
 * signature depends on the first.
 */
#include "minisign_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace foldmix::vendor {
namespace {

// The decoded key line of a secret-key file: algorithm "Ed", key derivation
// (two zero bytes without a password), checksum algorithm, the derivation's
// salt and limits, then the key id, the Ed25519 secret key and a checksum.
constexpr std::size_t kKeyIdAt = 2 + 2 + 2 + 32 + 8 + 8;
// The key id starts at byte 54 and the secret key at 62.
constexpr std::size_t kSecretKeyAt = kKeyIdAt + 8;
// 62 + 64 + 32 = 158 bytes.
constexpr std::size_t kKeyLineBytes = kSecretKeyAt + crypto_sign_SECRETKEYBYTES + 32;

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL: 74 bytes give 101 characters, 100 after this.
  text.pop_back();  // the terminating NUL
  return text;
}

std::vector<unsigned char> key_line(const std::filesystem::path& file) {
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error(file.string() + " is not a minisign secret key: " + why);
  };
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string comment, line;
  if (!std::getline(in, comment) || !std::getline(in, line)) throw refuse("it has fewer than two lines");
  if (!comment.starts_with("untrusted comment: ")) throw refuse("the first line is not a comment");
  // getline strips only the newline; a carriage return left by CRLF would fail the decoding.
  if (line.ends_with('\r')) line.pop_back();
  std::vector<unsigned char> bytes(kKeyLineBytes);
  std::size_t length = 0;
  // The buffer holds exactly 158 bytes, so a longer key fails to decode and a shorter one fails
  // the length check.
  if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != kKeyLineBytes)
    throw refuse("the key line is not the Base64 text of " + std::to_string(kKeyLineBytes) + " bytes");
  if (bytes[0] != 'E' || bytes[1] != 'd') throw refuse("it is not an Ed25519 key");
  // A key derivation here means the secret key is stored encrypted, so its bytes could not sign.
  if (bytes[2] != 0 || bytes[3] != 0)
    throw std::runtime_error(file.string() + " is protected by a password: make the key with minisign -G -W");
  return bytes;
}

}  // namespace

MinisignSigner::MinisignSigner(const std::filesystem::path& secret_key_file) {
  // Must come before the other libsodium calls; a repeated start returns 1, which is not a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  const auto line = key_line(secret_key_file);
  std::copy_n(line.begin() + kKeyIdAt, key_id_.size(), key_id_.begin());
  std::copy_n(line.begin() + kSecretKeyAt, secret_key_.size(), secret_key_.begin());
}

std::string MinisignSigner::sign(std::string_view data, std::string_view trusted_comment) const {
  std::array<unsigned char, crypto_generichash_blake2b_BYTES_MAX> hash{};
  crypto_generichash_blake2b(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size(), nullptr, 0);

  // "ED", the key id, the signature of the hash.
  std::array<unsigned char, 2 + 8 + crypto_sign_BYTES> signature_line{'E', 'D'};
  std::copy(key_id_.begin(), key_id_.end(), signature_line.begin() + 2);
  unsigned char* signature = signature_line.data() + 2 + key_id_.size();
  // Signs the 64-byte hash, not the data, which is what "ED" tells the verifier.
  crypto_sign_detached(signature, nullptr, hash.data(), hash.size(), secret_key_.data());

  // The global signature covers the signature and the trusted comment.
  std::vector<unsigned char> global_message(signature, signature + crypto_sign_BYTES);
  // Changing either the comment or the first signature invalidates the global one.
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), secret_key_.data());

  return "untrusted comment: signature from the local vendor service\n" +
         base64(signature_line.data(), signature_line.size()) + "\ntrusted comment: " + std::string(trusted_comment) +
         "\n" + base64(global.data(), global.size()) + "\n";
}

}  // namespace foldmix::vendor
