#pragma once

// A ZIP writer over an open file: Deflate at the default level, regular-file
// entries only, one modification time for all of them. Errors are the
// archive library's own messages.

#include "common/result.hpp"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

struct archive;

namespace foldmix::diagnostics {

class ZipWriter {
 public:
  // Starts an archive on `fd`, which stays open and owned by the caller.
  static Result<ZipWriter> begin(int fd, std::time_t entry_time);

  // Starts the next entry, of exactly `size` bytes; `name` is UTF-8.
  Result<void> start_entry(std::string_view name, std::int64_t size);
  // Appends to the current entry.
  Result<void> write(std::string_view bytes);
  // Ends the last entry and writes the central directory.
  Result<void> finish();

 private:
  struct Free {
    void operator()(archive* writer) const;
  };
  ZipWriter(std::unique_ptr<archive, Free> writer, std::time_t entry_time)
      : writer_(std::move(writer)), entry_time_(entry_time) {}

  std::string error() const;

  std::unique_ptr<archive, Free> writer_;
  std::time_t entry_time_;
};

}  // namespace foldmix::diagnostics
