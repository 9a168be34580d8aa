/*
 * Reads PEM files of CA certificates into owned X509 objects and later adds them to the
 * certificate store of a TLS context. Loading comes first and yields a list; the callback then
 * gets that list through its user pointer, so the list must outlive every transfer that uses it.
 * Both halves read OpenSSL's error queue of the current thread to tell a harmless outcome from a
 * failure.
 */
#include "platform/http_trust.hpp"

#include "common/build_settings.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Takes the newest queued error and then empties the queue, so a second call in a row yields
// "unknown error".
std::string openssl_failure() {
  const unsigned long code = ERR_peek_last_error();
  std::string text = "unknown error";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

// Far more than a system's whole trust store.
constexpr std::size_t kMaxCaFileBytes = 16 * 1024 * 1024;

Result<void> load_certificates(const fs::path& file, Certificates& into) {
  const auto failure = [&](std::string_view why) {
    return fail(fmt::format("cannot load the extra CA certificates from {}: {}", path_text(file), why));
  };
  auto pem = read_small_file(file, {.open = {.folder = kIsADirectory}, .max_bytes = kMaxCaFileBytes,
                                     .too_large = "the file is larger than 16 MiB"});
  if (!pem) return failure(pem.error());

  // The BIO reads straight from pem's memory without copying it, so pem must outlive it. The 16
  // MiB limit keeps the size well within an int.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return failure(openssl_failure());
  // An error left over from an earlier call would otherwise pass for the reason the loop below
  // ended.
  ERR_clear_error();
  // The list may already hold another file's certificates, so only growth shows that this file had
  // one.
  const std::size_t before = into.size();
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) into.emplace_back(cert);
  // Running out of PEM blocks ends the loop with "no start line"; anything
  // else is a damaged block.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
    return failure(openssl_failure());
  ERR_clear_error();
  if (into.size() == before) return failure("the file holds no PEM certificate");
  return {};
}

}  // namespace

Result<Certificates> load_extra_certificates(const fs::path& extra_ca_file) {
  Certificates certificates;
  // An empty path means not set; with both empty the result is an empty list, not a failure.
  for (const fs::path& file : {fs::path(build::kExtraCaFile), extra_ca_file}) {
    if (file.empty()) continue;
    if (auto loaded = load_certificates(file, certificates); !loaded) return fail(loaded.error());
  }
  return certificates;
}

CURLcode add_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto& certs = *static_cast<const Certificates*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  for (const auto& cert : certs) {
    // The store takes its own reference, so the list keeps owning its certificates and can serve
    // further connections.
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      const unsigned long code = ERR_peek_last_error();
      // A certificate the store already holds, such as one named in both files, may be reported as
      // an error. It is trusted either way, so the loop goes on.
      if (!(ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE)) {
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
      }
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace foldmix::platform
