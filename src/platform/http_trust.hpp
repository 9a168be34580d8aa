#pragma once

// CA certificates an HTTP request trusts in addition to the system's trust
// store: the build's extra CA file and HttpOptions::extra_ca_file.

#include "common/result.hpp"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace foldmix::platform {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Deleter>>;

// The certificates of the build's extra CA file and of `extra_ca_file`, each
// when set; a file that holds no PEM certificate, or a damaged one, fails.
Result<Certificates> load_extra_certificates(const std::filesystem::path& extra_ca_file);

// A CURLOPT_SSL_CTX_FUNCTION: adds the Certificates at `user` to the
// connection's store. libcurl loads the system's trust store into this same
// store (before or after this call, depending on its version), so they count
// in addition to it.
CURLcode add_certificates(CURL*, void* ssl_ctx, void* user);

}  // namespace foldmix::platform
