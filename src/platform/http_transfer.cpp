/*
 * Receives one HTTP response through libcurl's callbacks, with a Transfer carrying the state from
 * call to call. Header lines are read until a blank line ends a head; informational heads and
 * followed redirects are passed over, and the next head settles the status. A 2xx status opens the
 * destination, if there is one, and body pieces then go to that file or to memory. A step that
 * returns false ends the transfer, having first recorded the reason in the Transfer.
 */
#include "platform/http_transfer.hpp"

#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <span>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

std::string too_large(std::size_t limit) {
  return fmt::format("the response body is larger than the limit of {} bytes", limit);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 are converted
    // first.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Creates or empties the download's file; a symbolic link or special file
// at its name is refused.
Result<UniqueFd> create_destination(const fs::path& destination) {
  // A bare name such as "a.zip" has an empty parent path, which open() would reject.
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return fail(os_error(errno));
  return create_regular_file(folder_fd.get(), destination.filename().string());
}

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
  // Returning 0 would pass for success on an empty piece; this value differs from any size libcurl
  // delivers.
  return CURL_WRITEFUNC_ERROR;
}

}  // namespace

void Transfer::fault(std::string_view why) {
  if (final_answer) body_error = lossy_utf8(why);
  else request_error = lossy_utf8(why);
}

long Transfer::response_code() const {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool Transfer::begin_final(long status) {
  if (!is_success(status)) {
    refused_status = status;
    return false;
  }
  // Set before the checks below, so that an exception from them is recorded by fault() as a body
  // error, not a request error.
  final_answer = true;
  // libcurl reports -1 when no length was announced, and `total` then stays empty.
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    total = static_cast<std::uint64_t>(length);
  if (total && *total > max_body) {
    body_error = too_large(max_body);
    over_limit = true;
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

bool Transfer::end_of_head() {
  const long status = response_code();
  if (status < 200) return true;  // informational; the real head follows
  // libcurl follows this one; the head of the next answer follows.
  if (status >= 300 && status <= 399 && head_has_location) return true;
  return begin_final(status);
}

bool Transfer::header_line(std::string_view line) {
  if (final_answer) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new head, so a Location from an earlier answer must not count for
    // this one.
    head_has_location = false;
    return true;
  }
  if (line == "\r\n" || line == "\n") return end_of_head();
  // An empty Location does not count as a redirect. For "Location: /a\r\n", the text after the 9
  // characters of the prefix trims to "/a", so the flag is set.
  if (starts_with_ignoring_case(line, "location:"))
    head_has_location = !trim_blanks(line.substr(9), " \t\r\n").empty();
  return true;
}

bool Transfer::body_piece(const char* data, std::size_t size) {
  // A redirect libcurl chose not to follow after all: its head is the final one.
  if (!final_answer && !begin_final(response_code())) return false;
  // The subtraction cannot wrap, as `received` never passes `max_body`, whereas `received + size`
  // could overflow under a huge limit. With a limit of 10 and 8 received, a piece of 2 fits and
  // one of 3 fails whole.
  if (size > max_body - received) {
    body_error = too_large(max_body);
    over_limit = true;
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
  // The pointer may lead to an empty function, so both are tested. An exception from the callback
  // ends the transfer through guarded().
  if (progress != nullptr && *progress) (*progress)(DownloadProgress{received, total});
  return true;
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

}  // namespace foldmix::platform
