#include "platform/http.hpp"

#include "common/text.hpp"
#include "platform/http_pool.hpp"
#include "platform/http_transfer.hpp"
#include "platform/http_trust.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

const std::optional<std::string>& global_init_failure() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) failure = fmt::format("cannot initialise libcurl: {}", curl_easy_strerror(code));
  });
  return failure;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl's own words for a failed transfer: the detailed error buffer when it
// was filled, the code's generic text otherwise.
std::string describe(CURLcode code, const char* error_buffer) {
  std::string text(trim_blanks_end(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code), "\n\r "));
  if (text.empty()) text = fmt::format("libcurl error {}", static_cast<int>(code));
  // The buffer may quote addresses taken from a server's redirect.
  return lossy_utf8(text);
}

// Collects the first failing setopt; every option set here matters for safety.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}

  template <class Value>
  void set(CURLoption option, Value value, std::string_view what) {
    if (failure_) return;
    const CURLcode code = curl_easy_setopt(handle_, option, value);
    if (code != CURLE_OK) failure_ = fmt::format("cannot set up the request ({}): {}", what, curl_easy_strerror(code));
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  CURL* handle_;
  std::optional<std::string> failure_;
};

// What every request is held to: verified certificates, only http and https,
// a bounded number of redirects, no endless stall.
void set_safe_defaults(OptionSetter& set, const HttpOptions& options) {
  const char* protocols = options.https_only ? "https" : "http,https";
  set.set(CURLOPT_NOSIGNAL, 1L, "no signals");
  set.set(CURLOPT_PROTOCOLS_STR, protocols, "protocols");
  set.set(CURLOPT_REDIR_PROTOCOLS_STR, protocols, "redirect protocols");
  set.set(CURLOPT_FOLLOWLOCATION, 1L, "redirects");
  set.set(CURLOPT_MAXREDIRS, kMaxRedirects, "redirect limit");
  set.set(CURLOPT_LOW_SPEED_LIMIT, 1L, "stall limit");
  set.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()), "stall limit");
  set.set(CURLOPT_SSL_VERIFYPEER, 1L, "certificate verification");
  set.set(CURLOPT_SSL_VERIFYHOST, 2L, "host name verification");
  // A proxy's answer to CONNECT must not pass for the server's head.
  set.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "proxy heads");
}

void set_callbacks(OptionSetter& set, Transfer& transfer) {
  set.set(CURLOPT_HEADERFUNCTION, on_header, "head callback");
  set.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer), "head callback");
  // Larger pieces than libcurl's 16 KiB: a package of tens of MB arrives
  // in fewer reads, callbacks and writes.
  set.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes, "receive buffer");
  set.set(CURLOPT_WRITEFUNCTION, on_body, "body callback");
  set.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer), "body callback");
}

Result<void> set_accept(OptionSetter& set, const std::string& accept, HeaderList& headers) {
  if (accept.empty()) return {};
  headers.reset(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  if (!headers) return fail("cannot build the request headers");
  set.set(CURLOPT_HTTPHEADER, headers.get(), "request headers");
  return {};
}

void set_extra_trust(OptionSetter& set, Certificates& certificates) {
  if (certificates.empty()) return;
  set.set(CURLOPT_SSL_CTX_FUNCTION, add_certificates, "extra CA certificates");
  set.set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&certificates), "extra CA certificates");
  // A cached store would carry the added certificates over to other requests.
  set.set(CURLOPT_CA_CACHE_TIMEOUT, 0L, "CA cache");
}

std::unexpected<HttpFailure> transport_failure(std::string detail) {
  return std::unexpected(HttpFailure{HttpFailureKind::transport, 0, std::move(detail)});
}

// Why the final 2xx answer's body did not arrive whole, if it did not.
std::optional<HttpFailure> body_failure(Transfer& transfer, CURLcode code, const char* error_buffer) {
  const long status = transfer.response_code();
  if (transfer.file) {
    const int error = transfer.file.close();
    if (error != 0 && code == CURLE_OK)
      return HttpFailure{HttpFailureKind::write, status,
                         fmt::format("cannot write {}: {}", path_text(*transfer.destination), os_error(error))};
  }
  if (code == CURLE_OK) return std::nullopt;
  const HttpFailureKind kind = transfer.over_limit      ? HttpFailureKind::limit
                               : transfer.write_failed ? HttpFailureKind::write
                                                       : HttpFailureKind::body;
  return HttpFailure{kind, status, transfer.body_error ? *transfer.body_error : describe(code, error_buffer)};
}

// The final 2xx answer; a body that did not arrive whole is dropped (and its
// file removed).
HttpResult received_answer(Transfer& transfer, CURLcode code, const char* error_buffer) {
  auto failure = body_failure(transfer, code, error_buffer);
  if (!failure) return HttpAnswer{transfer.response_code(), std::move(transfer.body)};
  if (transfer.destination != nullptr) {
    std::error_code ignored;
    fs::remove(*transfer.destination, ignored);
  }
  return std::unexpected(std::move(*failure));
}

HttpResult answer_of(Transfer& transfer, CURLcode code, const char* error_buffer) {
  if (transfer.refused_status)
    return std::unexpected(HttpFailure{HttpFailureKind::status, *transfer.refused_status, {}});
  if (transfer.final_answer) return received_answer(transfer, code, error_buffer);
  if (transfer.request_error) return transport_failure(*transfer.request_error);
  if (code != CURLE_OK) return transport_failure(describe(code, error_buffer));
  // A redirect libcurl did not follow after all, without a body to judge it by.
  return std::unexpected(HttpFailure{HttpFailureKind::status, transfer.response_code(), {}});
}

HttpResult perform(const HttpOptions& options, ConnectionPool* connections, const std::string& url,
                   Transfer& transfer) {
  if (const auto& failure = global_init_failure()) return transport_failure(*failure);
  auto certificates = load_extra_certificates(options.extra_ca_file);
  if (!certificates) return transport_failure(certificates.error());
  // Held until the handle below has been cleaned up, which hands its
  // connection back to the pool.
  std::unique_lock<std::mutex> lease;
  if (connections != nullptr) lease = connections->take();

  Easy easy(curl_easy_init());
  if (!easy) return transport_failure("cannot create a libcurl handle");
  transfer.handle = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  HeaderList headers(nullptr, &curl_slist_free_all);

  OptionSetter set(easy.get());
  set.set(CURLOPT_ERRORBUFFER, error_buffer, "error buffer");
  set.set(CURLOPT_URL, url.c_str(), "address");
  set_safe_defaults(set, options);
  set_callbacks(set, transfer);
  if (auto accept = set_accept(set, options.accept, headers); !accept) return transport_failure(accept.error());
  set_extra_trust(set, *certificates);
  if (lease.owns_lock()) set.set(CURLOPT_SHARE, connections->share(), "connection pool");
  if (set.failure()) return transport_failure(*set.failure());

  const CURLcode code = curl_easy_perform(easy.get());
  return answer_of(transfer, code, error_buffer);
}

}  // namespace

HttpClient::HttpClient(HttpOptions options)
    : options_(std::move(options)), connections_(global_init_failure() ? nullptr : ConnectionPool::make()) {}

HttpClient HttpClient::https_only() const {
  HttpClient client(*this);
  client.options_.https_only = true;
  return client;
}

HttpResult HttpClient::get(const std::string& url, std::size_t max_body_bytes) const {
  Transfer transfer;
  transfer.max_body = max_body_bytes;
  return perform(options_, connections_.get(), url, transfer);
}

HttpResult HttpClient::download(const std::string& url, const fs::path& destination, std::uint64_t max_body_bytes,
                                const ProgressCallback& progress) const {
  Transfer transfer;
  transfer.max_body = static_cast<std::size_t>(std::min<std::uint64_t>(max_body_bytes, SIZE_MAX));
  transfer.destination = &destination;
  transfer.progress = &progress;
  return perform(options_, connections_.get(), url, transfer);
}

}  // namespace foldmix::platform
