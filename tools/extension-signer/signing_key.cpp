/*
 * Reads private keys and certificates from PEM files into owning OpenSSL holders. Both loaders go
 * through the same two readers, which take a size-limited file into memory and parse it there; the
 * signer's loader also joins several chain files into one list and checks that its first
 * certificate belongs to the key.
 */
#include "extension-signer/signing_key.hpp"

#include <fmt/format.h>
#include <openssl/pem.h>

#include "common/regular_file.hpp"
#include "common/text.hpp"

namespace foldmix::extension_signer {
namespace {

using package_signature::BioPtr;
using package_signature::EvpPkeyPtr;
using package_signature::X509Ptr;

// 1048576 bytes, which also keeps the size well within the int that bio_over converts it to.
constexpr std::size_t kMaxPemBytes = 1 << 20;

Result<std::string> read_pem(const std::filesystem::path& file) {
  auto text = read_small_file(file, {.max_bytes = kMaxPemBytes, .too_large = "larger than 1 MiB"});
  if (!text) return fail(fmt::format("{}: {}", path_text(file), text.error()));
  return text;
}

// The BIO reads the string in place without copying it, so the string must outlive it. The callers
// declare the text first, and locals are destroyed in reverse order.
BioPtr bio_over(const std::string& text) { return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

Result<EvpPkeyPtr> read_private_key(const std::filesystem::path& file) {
  auto text = read_pem(file);
  if (!text) return fail(text.error());
  BioPtr in = bio_over(*text);
  // With neither a callback nor a passphrase given, OpenSSL asks on the terminal when the key is
  // encrypted.
  EvpPkeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return fail(fmt::format("{}: {}", path_text(file), package_signature::openssl_reason("no private key")));
  return key;
}

Result<std::vector<X509Ptr>> read_certificates(const std::filesystem::path& file) {
  auto text = read_pem(file);
  if (!text) return fail(text.error());
  BioPtr in = bio_over(*text);
  std::vector<X509Ptr> certificates;
  // Each call reads on from where the last one stopped, so a file may hold several certificates;
  // they are kept in file order.
  while (in) {
    X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    certificates.push_back(std::move(certificate));
  }
  package_signature::forget_openssl_errors();  // the end of the text reads as a failure
  if (certificates.empty()) return fail(fmt::format("{}: no certificate in PEM form", path_text(file)));
  return certificates;
}

}  // namespace

Result<SigningKey> load_signing_key(const std::filesystem::path& key_file,
                                    std::span<const std::filesystem::path> chain_files) {
  auto key = read_private_key(key_file);
  if (!key) return fail(key.error());
  SigningKey signing{std::move(*key), {}};
  // If the first file holds A1 and A2 and the second holds B1, the chain is A1, A2, B1, and A1 is
  // the one compared with the key below.
  for (const auto& file : chain_files) {
    auto certificates = read_certificates(file);
    if (!certificates) return fail(certificates.error());
    for (auto& certificate : *certificates) signing.chain.push_back(std::move(certificate));
  }
  if (signing.chain.empty()) return fail("no certificate given for the key");
  if (X509_check_private_key(signing.chain.front().get(), signing.key.get()) != 1) {
    // A mismatch leaves entries in OpenSSL's error queue, which could otherwise turn up in the
    // message for a later failure.
    package_signature::forget_openssl_errors();
    return fail("the first certificate is not the private key's");
  }
  return signing;
}

// Uses the first certificate of the file and drops the rest. The time is left empty, meaning now,
// for the caller to set.
Result<TimestampAuthority> load_timestamp_authority(const std::filesystem::path& key_file,
                                                    const std::filesystem::path& certificate_file) {
  auto key = read_private_key(key_file);
  if (!key) return fail(key.error());
  auto certificates = read_certificates(certificate_file);
  if (!certificates) return fail(certificates.error());
  return TimestampAuthority{std::move(*key), std::move(certificates->front()), std::nullopt};
}

}  // namespace foldmix::extension_signer
