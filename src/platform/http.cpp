#include "platform/http.hpp"

#include "common/build_settings.hpp"
#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

struct Phrase {
  long status;
  std::string_view text;
};

constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// --- libcurl set-up -----------------------------------------------------------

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

// libcurl's own words for a failed transfer: the detailed error buffer when it
// was filled, the code's generic text otherwise.
std::string describe(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = fmt::format("libcurl error {}", static_cast<int>(code));
  // The buffer may quote addresses taken from a server's redirect.
  return lossy_utf8(text);
}

// --- extra CA certificates ----------------------------------------------------

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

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

Result<void> load_certificates(const fs::path& file, std::vector<X509Ptr>& into) {
  const auto failure = [&](std::string_view why) {
    return fail(fmt::format("cannot load the extra CA certificates from {}: {}", path_text(file), why));
  };
  auto pem = read_small_file(file, {.open = {.folder = kIsADirectory}, .max_bytes = kMaxCaFileBytes,
                                     .too_large = "the file is larger than 16 MiB"});
  if (!pem) return failure(pem.error());

  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return failure(openssl_failure());
  ERR_clear_error();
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

// Adds the certificates to the connection's store. libcurl loads the
// system's trust store into this same store (before or after this call,
// depending on its version), so they count in addition to it.
CURLcode add_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto& certs = *static_cast<const std::vector<X509Ptr>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  for (const auto& cert : certs) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      const unsigned long code = ERR_peek_last_error();
      if (!(ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE)) {
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
      }
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

// --- one transfer -------------------------------------------------------------

std::string too_large(std::size_t limit) {
  return fmt::format("the response body is larger than the limit of {} bytes", limit);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Creates or empties the download's file; a symbolic link or special file
// at its name is refused.
Result<UniqueFd> create_destination(const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return fail(os_error(errno));
  return create_regular_file(folder_fd.get(), destination.filename().string());
}

struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = SIZE_MAX;
  std::string body;                       // in-memory requests
  const fs::path* destination = nullptr;  // downloads
  UniqueFd file;
  const ProgressCallback* progress = nullptr;

  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool head_has_location = false;
  // The head of the final 2xx answer has been read; its body follows.
  bool final_answer = false;
  // The final answer's status when it is not 2xx: the transfer was stopped
  // right after its head.
  std::optional<long> refused_status;
  std::optional<std::string> body_error;
  // The body arrived but could not be written to the destination file.
  bool write_failed = false;
  // A failure of our own before the final answer's head.
  std::optional<std::string> request_error;

  void fault(std::string_view why) {
    if (final_answer) body_error = lossy_utf8(why);
    else request_error = lossy_utf8(why);
  }

  long response_code() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Judges the head just read as the final answer's. False stops the transfer.
  bool begin_final(long status) {
    if (!is_success(status)) {
      refused_status = status;
      return false;
    }
    final_answer = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      total = static_cast<std::uint64_t>(length);
    if (total && *total > max_body) {
      body_error = too_large(max_body);
      return false;
    }
    if (destination != nullptr) {
      auto created = create_destination(*destination);
      if (!created) {
        body_error = fmt::format("cannot create {}: {}", path_text(*destination), created.error());
        write_failed = true;
        return false;
      }
      file = std::move(*created);
    }
    return true;
  }

  // At the blank line that ends a head.
  bool end_of_head() {
    const long status = response_code();
    if (status < 200) return true;  // informational; the real head follows
    // libcurl follows this one; the head of the next answer follows.
    if (status >= 300 && status <= 399 && head_has_location) return true;
    return begin_final(status);
  }

  bool header_line(std::string_view line) {
    if (final_answer) return true;  // trailers
    if (line.starts_with("HTTP/")) {
      head_has_location = false;
      return true;
    }
    if (line == "\r\n" || line == "\n") return end_of_head();
    if (starts_with_ignoring_case(line, "location:")) head_has_location = !trim(line.substr(9)).empty();
    return true;
  }

  bool body_piece(const char* data, std::size_t size) {
    // A redirect libcurl chose not to follow after all: its head is the final one.
    if (!final_answer && !begin_final(response_code())) return false;
    if (size > max_body - received) {
      body_error = too_large(max_body);
      return false;
    }
    if (destination != nullptr) {
      if (auto written = write_all(file.get(), std::span<const char>(data, size)); !written) {
        body_error = fmt::format("cannot write {}: {}", path_text(*destination), written.error());
        write_failed = true;
        return false;
      }
    } else {
      body.append(data, size);
    }
    received += size;
    if (progress != nullptr && *progress) (*progress)(DownloadProgress{received, total});
    return true;
  }
};

// Exceptions must not cross libcurl's C frames: they end the transfer instead.
template <class Step>
std::size_t guarded(Transfer& transfer, std::size_t size, Step step) {
  try {
    if (step()) return size;
  } catch (const std::exception& e) {
    transfer.fault(e.what());
  } catch (...) {
    transfer.fault("unknown failure while receiving the response");
  }
  return CURL_WRITEFUNC_ERROR;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  return guarded(transfer, bytes, [&] { return transfer.header_line(std::string_view(data, bytes)); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  return guarded(transfer, bytes, [&] { return transfer.body_piece(data, bytes); });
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

Result<HttpResponse> perform(const HttpOptions& options, const std::string& url, Transfer& transfer) {
  if (const auto& failure = global_init_failure()) return fail(*failure);

  std::vector<X509Ptr> certificates;
  for (const fs::path& file : {fs::path(build::kExtraCaFile), options.extra_ca_file}) {
    if (file.empty()) continue;
    if (auto loaded = load_certificates(file, certificates); !loaded) return fail(loaded.error());
  }

  Easy easy(curl_easy_init());
  if (!easy) return fail("cannot create a libcurl handle");
  CURL* handle = easy.get();
  transfer.handle = handle;
  char error_buffer[CURL_ERROR_SIZE] = {};

  const char* protocols = options.https_only ? "https" : "http,https";
  OptionSetter set(handle);
  set.set(CURLOPT_ERRORBUFFER, error_buffer, "error buffer");
  set.set(CURLOPT_URL, url.c_str(), "address");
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
  set.set(CURLOPT_HEADERFUNCTION, on_header, "head callback");
  set.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer), "head callback");
  // Larger pieces than libcurl's 16 KiB: a package of tens of MB arrives
  // in fewer reads, callbacks and writes.
  set.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes, "receive buffer");
  set.set(CURLOPT_WRITEFUNCTION, on_body, "body callback");
  set.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer), "body callback");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  if (!options.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
    if (!headers) return fail("cannot build the request headers");
    set.set(CURLOPT_HTTPHEADER, headers.get(), "request headers");
  }
  if (!certificates.empty()) {
    set.set(CURLOPT_SSL_CTX_FUNCTION, add_certificates, "extra CA certificates");
    set.set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&certificates), "extra CA certificates");
    // A cached store would carry the added certificates over to other requests.
    set.set(CURLOPT_CA_CACHE_TIMEOUT, 0L, "CA cache");
  }
  if (set.failure()) return fail(*set.failure());

  const CURLcode code = curl_easy_perform(handle);

  if (transfer.refused_status) return HttpResponse{*transfer.refused_status, {}, std::nullopt};
  if (!transfer.final_answer) {
    if (transfer.request_error) return fail(*transfer.request_error);
    if (code != CURLE_OK) return fail(describe(code, error_buffer));
    // A redirect libcurl did not follow after all, without a body to judge it by.
    return HttpResponse{transfer.response_code(), {}, std::nullopt};
  }

  HttpResponse response{transfer.response_code(), std::move(transfer.body), std::nullopt};
  if (code != CURLE_OK) response.body_error = transfer.body_error ? *transfer.body_error : describe(code, error_buffer);
  response.write_failed = response.body_error && transfer.write_failed;
  if (transfer.file) {
    const int error = transfer.file.close();
    if (error != 0 && !response.body_error) {
      response.body_error = fmt::format("cannot write {}: {}", path_text(*transfer.destination), os_error(error));
      response.write_failed = true;
    }
  }
  if (response.body_error) {
    response.body.clear();
    if (transfer.destination != nullptr) {
      std::error_code ignored;
      fs::remove(*transfer.destination, ignored);
    }
  }
  return response;
}

}  // namespace

std::string_view reason_phrase(long status) {
  const auto found = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                                      [](const Phrase& phrase, long wanted) { return phrase.status < wanted; });
  return found != std::end(kPhrases) && found->status == status ? found->text : std::string_view();
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

Result<HttpResponse> HttpClient::get(const std::string& url, std::size_t max_body_bytes) const {
  Transfer transfer;
  transfer.max_body = max_body_bytes;
  return perform(options_, url, transfer);
}

Result<HttpResponse> HttpClient::download(const std::string& url, const fs::path& destination,
                                          const ProgressCallback& progress) const {
  Transfer transfer;
  transfer.destination = &destination;
  transfer.progress = &progress;
  return perform(options_, url, transfer);
}

}  // namespace foldmix::platform
