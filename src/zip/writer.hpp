#pragma once

// A ZIP writer over an open file: Deflate entries whose data comes already
// compressed, in segments (deflate.hpp); one modification time for all of
// them (the DOS time in local time and an extended-timestamp field in UTC);
// names flagged as UTF-8; sizes and CRC in a data descriptor after each
// entry's data; ZIP64 fields where sizes, offsets or the number of entries
// need them. Output goes through a buffer; after a failed write every call
// fails with the same text ("Write error: " and the system's reason).

#include "common/result.hpp"
#include "zip/deflate.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::zip {

class Writer {
 public:
  // Starts an archive on `fd`, which stays open and owned by the caller. It
  // must be open for reading too when entries copy earlier data.
  static Result<Writer> begin(int fd, std::time_t entry_time);

  // Starts the next entry, whose contents are at most `most_bytes` long;
  // `name` is UTF-8.
  Result<void> start_entry(std::string_view name, std::uint64_t most_bytes);
  // Appends a segment to the entry; the offset in the file where its packed
  // bytes begin.
  Result<std::uint64_t> add(const Segment& segment);
  // Appends `packed_size` packed bytes that are already in the file at
  // `offset` (segments added before, none of them final), which unpack to
  // `unpacked` bytes with the CRC `crc`.
  Result<void> add_copy(std::uint64_t offset, std::uint64_t packed_size, std::uint64_t unpacked, std::uint32_t crc);
  // Ends the entry's data (with an empty final block when its last segment
  // was not final) and writes its data descriptor.
  Result<void> end_entry();
  // Writes the central directory and the end records, and everything still
  // in the buffer.
  Result<void> finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t header_offset = 0;
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint32_t crc = 0;
    bool zip64 = false;  // its local header and data descriptor have ZIP64 sizes
    bool ended = false;  // its data ends with a final block
  };

  Writer(int fd, std::time_t entry_time);

  Result<void> write(std::string_view bytes);
  Result<void> flush();
  Result<void> write_central_directory();

  int fd_;
  std::uint32_t unix_time_;
  std::uint16_t dos_time_;
  std::uint16_t dos_date_;
  std::string buffer_;
  std::uint64_t offset_ = 0;  // of the next byte written
  std::string error_;         // the first failed write's text
  std::vector<Entry> entries_;
  bool in_entry_ = false;
};

}  // namespace foldmix::zip
