#pragma once

// libarchive's seekable ZIP reader over an archive file that is already
// open, behind RAII. Each reader reads with pread at a position of its own,
// so several readers, one per thread, can share one descriptor.

#include "common/result.hpp"
#include "platform/archive_reader.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct archive;
struct archive_entry;

namespace foldmix::zip {

// libarchive's text for the reader's last failure, without the line break
// some of its texts end in.
std::string reader_error(archive* reader);

class Reader {
 public:
  // Fails with libarchive's text when the file is no ZIP archive it can read.
  static Result<Reader> open(int fd);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The next entry's header: libarchive's status (ARCHIVE_OK, ARCHIVE_EOF or
  // a failure) and, unless it failed, the entry, valid until the next call.
  // An encrypted entry other than a folder is a failure (ARCHIVE_FAILED with
  // libarchive's "Passphrase required for this entry"), even where libarchive
  // would hand it out without a passphrase (a link, an entry with no data).
  int next_header(archive_entry** entry);

  // The number of headers read so far: the index of the next entry.
  std::size_t headers_read() const { return headers_read_; }

  archive* get() const { return reader_.get(); }
  std::string error() const { return reader_error(get()); }

 private:
  struct Source;
  Reader(std::unique_ptr<Source> source, platform::ArchiveReader reader);

  // The reader refers to the source, so it goes first.
  std::unique_ptr<Source> source_;
  platform::ArchiveReader reader_;
  std::size_t headers_read_ = 0;
};

// The unpacked size an entry's header declares, when it declares one.
std::optional<std::uint64_t> declared_size(archive_entry* entry);

// One piece of an entry's data: bytes, the end of the data, or a failure
// with libarchive's status and text.
struct Piece {
  std::span<const char> bytes;
  int status = 0;  // ARCHIVE_OK while there are bytes, then ARCHIVE_EOF
  std::string error;
};

// An entry's contents, one piece after the other.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  virtual Piece next() = 0;
};

// An entry's data, one piece at a time from libarchive's fixed decompression
// buffer (a pointer into it, no copy). ZIP data has no holes, so the pieces
// follow each other. A symbolic-link entry's data is its target text, which
// libarchive keeps in the header.
class EntryPieces : public PieceSource {
 public:
  EntryPieces(archive* reader, archive_entry* entry);

  std::optional<std::uint64_t> declared() const { return declared_; }
  Piece next() override;

 private:
  archive* reader_;
  std::optional<std::string> link_target_;
  bool link_target_done_ = false;
  std::optional<std::uint64_t> declared_;
};

}  // namespace foldmix::zip
