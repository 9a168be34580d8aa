#pragma once

// One transfer's answer as libcurl hands it over: the heads of the answers
// (informational ones and redirects libcurl follows), then the final answer's
// body, kept in memory or streamed into a file.

#include "common/unique_fd.hpp"
#include "platform/http.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::platform {

struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = SIZE_MAX;
  std::string body;                                    // in-memory requests
  const std::filesystem::path* destination = nullptr;  // downloads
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
  // The body is longer than max_body (announced or received).
  bool over_limit = false;
  // A failure of our own before the final answer's head.
  std::optional<std::string> request_error;

  // Records a failure of our own, as the body's once the final answer began.
  void fault(std::string_view why);
  long response_code() const;
  // Judges the head just read as the final answer's. False stops the transfer.
  bool begin_final(long status);
  // At the blank line that ends a head.
  bool end_of_head();
  bool header_line(std::string_view line);
  bool body_piece(const char* data, std::size_t size);
};

// The CURLOPT_HEADERFUNCTION and CURLOPT_WRITEFUNCTION for a Transfer given
// as their user data.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer);

}  // namespace foldmix::platform
