#pragma once

// Reading the files that go into the report and the archive. Every file is
// opened without blocking and must be a regular file after symbolic links
// are followed, so a FIFO or device put in a log folder cannot stall or
// flood the collection.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

namespace foldmix::diagnostics {

struct OpenFile {
  UniqueFd fd;
  off_t size = 0;
};

// Opens a regular file for reading; the operating system's message (or "Is
// a directory", "not a regular file") when it cannot be.
Result<OpenFile> open_regular_file(const std::filesystem::path& path);

// Reads from `fd` into `buffer` until it is full or the file ends; the
// number of bytes read.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

// A whole file as UTF-8 text, however large; fails with the operating
// system's message or kNotUtf8.
Result<std::string> read_utf8_text(const std::filesystem::path& path);

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace foldmix::diagnostics
