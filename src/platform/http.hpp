#pragma once

// HTTP(S) GET requests on libcurl: certificates always verified, redirects
// followed, only http and https spoken. A non-2xx answer is reported by its
// status alone: its body is never read.

#include "common/result.hpp"
#include "platform/http_status.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::platform {

class ConnectionPool;

inline constexpr long kMaxRedirects = 10;

struct HttpOptions {
  // Refuse plain http for the request and for every redirect it follows.
  bool https_only = false;
  // A PEM file of CA certificates trusted in addition to the system's trust
  // store and the build's extra CA file. Set only in code (tests); nothing
  // from the environment adds trust.
  std::filesystem::path extra_ca_file;
  // The Accept header of every request, when set.
  std::string accept;
  // A transfer that moves no byte for this long is given up: no overall time
  // limit, but a peer that stops sending cannot keep a request open forever.
  std::chrono::seconds stall_limit{120};
};

// A 2xx answer.
struct HttpAnswer {
  long status = 0;
  std::string body;  // in-memory requests only
};

// Why a request brought no usable answer.
enum class HttpFailureKind {
  transport,  // no answer arrived: no connection, untrusted certificate, refused redirect, ...
  status,     // an answer outside 2xx; its body is not read
  body,       // a 2xx answer whose body did not arrive whole (connection lost, stalled)
  write,      // a 2xx body that could not be written to the destination file
  limit,      // a 2xx body longer than the caller's limit, announced or received
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::transport;
  long status = 0;     // the answer's status; 0 when none arrived
  std::string detail;  // the client's words for it; empty for `status`
};

// The answer, or the failure; each caller maps the kinds to its own texts.
using HttpResult = std::expected<HttpAnswer, HttpFailure>;

struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the announced length, when there is one
};
using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Every call uses its own libcurl handle. A connection left open by one call
// serves the client's next call to that server; it is closed with the client
// (and its copies). A client (with its copies) serves one thread at a time,
// the one request after the other: libcurl does not support connections
// shared by threads at once, so a call made while another is running on the
// same client connects on its own. The system proxy settings (http_proxy,
// https_proxy, no_proxy) apply.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});

  // The same client, with its open connections, refusing plain http.
  HttpClient https_only() const;

  // GETs `url` and keeps a 2xx body in memory; a body longer than
  // `max_body_bytes` fails as `limit`, naming the limit.
  HttpResult get(const std::string& url, std::size_t max_body_bytes) const;

  // GETs `url` and streams a 2xx body into `destination` (created or
  // truncated once the 2xx answer arrives; removed again when the body
  // cannot be received in full), reporting progress after every piece
  // written. A body longer than `max_body_bytes` stops there and fails as
  // `limit`; an announced length above it stops before the file is made.
  // For other statuses the file is not touched. The answer's body is empty.
  HttpResult download(const std::string& url, const std::filesystem::path& destination, std::uint64_t max_body_bytes,
                      const ProgressCallback& progress = {}) const;

  const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
  std::shared_ptr<ConnectionPool> connections_;  // null when libcurl could not make one
};

}  // namespace foldmix::platform
