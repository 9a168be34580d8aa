#pragma once

// Opening a libarchive reader: made, given the formats, filters and options
// its caller reads, and opened, behind a holder that frees it. The callers
// read the entries with libarchive's own calls.

#include "common/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct archive;

namespace foldmix::platform {

struct ArchiveReaderFree {
  void operator()(archive* reader) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

// A set-up call on a new reader that returns libarchive's status, such as
// archive_read_support_format_tar.
using ReaderSupport = int (*)(archive*);

// What a reader reads: the formats and filters it supports, in this order,
// and the option text for archive_read_set_options, e.g. "zip:!mac-ext".
struct ArchiveFormats {
  std::span<const ReaderSupport> support;
  const char* options = nullptr;
};

// A reader over the open file `fd`, read from where it stands in blocks of
// `block_size` bytes. Fails with libarchive's text.
Result<ArchiveReader> open_archive_reader(int fd, std::size_t block_size, const ArchiveFormats& formats);

// A reader over a source of the caller's own: `set_source` gives the reader
// its callbacks and their data, which must outlive the reader, and returns
// libarchive's status. Fails with libarchive's text.
Result<ArchiveReader> open_archive_reader(const std::function<int(archive*)>& set_source,
                                          const ArchiveFormats& formats);

// libarchive's text for the reader's last failure, as libarchive words it.
std::string archive_error_text(archive* reader);

}  // namespace foldmix::platform
