/*
 * Writes a ZIP archive of Deflate entries to a descriptor from front to back, without returning to
 * patch a header. After begin, each entry is opened by start_entry, filled with already compressed
 * data by add or add_copy, and closed by the next start_entry or by finish, which then writes the
 * central directory from the records kept in entries_. offset_ counts the bytes accepted,
 * including those still in buffer_, and so supplies the positions the archive records. A failed
 * write is kept in error_, and later writes return it.
 */
#include "zip/writer.hpp"

#include "common/safe_tree.hpp"
#include "common/unique_fd.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace foldmix::zip {
namespace {

// crc32_combine's length is a z_off_t: long, 64 bits on every target built for.
static_assert(sizeof(z_off_t) >= 8);

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// An entry that may come near 4 GiB gets ZIP64 sizes from the start: its
// packed size may exceed its contents by a little.
constexpr std::uint64_t kZip64Contents = 0xF0000000;

constexpr std::uint16_t kVersion = 20;        // 2.0: Deflate, folders
constexpr std::uint16_t kVersionZip64 = 45;   // 4.5: ZIP64
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint16_t kFlags = 0x0008 | 0x0800;  // data descriptor, UTF-8 name
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint32_t kRegularFileMode = 0100644;
// An empty block that ends a Deflate stream: BFINAL, fixed codes, end code.
constexpr std::string_view kEndOfStream("\x03\x00", 2);

// The low byte goes first, as ZIP requires: 0x0403 becomes 03 04. put32 and put64 keep that order
// by writing their low half first.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}
// The largest 32-bit value doubles as the mark for "see the ZIP64 data", so a value equal to it is
// treated as too large as well.
std::uint32_t at_most_32(std::uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value); }

// Extended timestamp (0x5455): the modification time in UTC.
void put_time_field(std::string& out, std::uint32_t unix_time) {
  put16(out, 0x5455);
  // Five bytes follow: a flag byte whose lowest bit announces a modification time, and the time
  // itself. With tag and length the field takes 9 bytes, the number both header writers count for
  // it.
  put16(out, 5);
  out += '\x01';
  put32(out, unix_time);
}

// MS-DOS time and date fields in local time; before 1980 they say 1980.
std::pair<std::uint16_t, std::uint16_t> dos_time_and_date(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  if (local.tm_year < 80) return {0, (1 << 5) | 1};
  // Seconds are halved to fit five bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
  const auto dos_time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // Years count from 1980 and months from 1, whereas std::tm counts from 1900 and 0: 5 March 2024
  // gives 44 << 9 | 3 << 5 | 5 = 22629.
  const auto dos_date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return {dos_time, dos_date};
}

}  // namespace

Writer::Writer(int fd, std::time_t entry_time)
    : fd_(fd), unix_time_(static_cast<std::uint32_t>(std::max<std::time_t>(entry_time, 0))) {
  std::tie(dos_time_, dos_date_) = dos_time_and_date(entry_time);
  buffer_.reserve(kBufferBytes);
}

Result<Writer> Writer::begin(int fd, std::time_t entry_time) {
  // Offsets start at the descriptor's current position, so they are true file positions that
  // add_copy can hand to pread. A descriptor that cannot seek fails here.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return fail(os_error(errno));
  Writer writer(fd, entry_time);
  writer.offset_ = static_cast<std::uint64_t>(start);
  return writer;
}

Result<void> Writer::flush() {
  if (!error_.empty()) return fail(error_);
  if (auto written = write_all(fd_, buffer_); !written) {
    error_ = "Write error: " + written.error();
    return fail(error_);
  }
  buffer_.clear();
  return {};
}

Result<void> Writer::write(std::string_view bytes) {
  if (!error_.empty()) return fail(error_);
  offset_ += bytes.size();
  // Bytes that fit stay in the buffer. Otherwise the buffer goes out first, to keep the order, and
  // only a run of 65536 bytes or more bypasses it. With 60000 bytes held and 6000 new ones, the
  // 60000 are flushed and the 6000 buffered.
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kBufferBytes) {
      if (auto written = write_all(fd_, bytes); !written) {
        error_ = "Write error: " + written.error();
        return fail(error_);
      }
      return {};
    }
  }
  buffer_ += bytes;
  return {};
}

Result<void> Writer::start_entry(std::string_view name, std::uint64_t most_bytes) {
  if (in_entry_) {
    if (auto ended = end_entry(); !ended) return ended;
  }
  // Taken after the previous entry is closed and before this header is written, so offset_ is the
  // header's own position.
  Entry entry{std::string(name), offset_};
  // This fixes the layout of header and descriptor before the real sizes are known, so most_bytes
  // has to be an upper bound on the contents.
  entry.zip64 = most_bytes >= kZip64Contents;
  std::string header;
  put32(header, 0x04034B50);
  put16(header, entry.zip64 ? kVersionZip64 : kVersion);
  put16(header, kFlags);
  put16(header, kDeflate);
  put16(header, dos_time_);
  put16(header, dos_date_);
  // CRC and sizes follow the data.
  put32(header, 0);
  put32(header, entry.zip64 ? kMax32 : 0);
  put32(header, entry.zip64 ? kMax32 : 0);
  put16(header, static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), kMax16)));
  // The ZIP64 field takes 20 bytes: tag and length, then two 8-byte sizes, left zero because the
  // descriptor carries them.
  put16(header, entry.zip64 ? 9 + 20 : 9);
  header.append(name.substr(0, kMax16));
  put_time_field(header, unix_time_);
  if (entry.zip64) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  if (auto written = write(header); !written) return written;
  entries_.push_back(std::move(entry));
  in_entry_ = true;
  return {};
}

// Needs an entry opened by start_entry. The segment's CRC covers its own unpacked bytes alone, and
// crc32_combine needs their count to join it to the CRC so far. The result is where the packed
// bytes start in the file, an offset add_copy can take.
Result<std::uint64_t> Writer::add(const Segment& segment) {
  Entry& entry = entries_.back();
  const std::uint64_t at = offset_;
  if (auto written = write(segment.packed); !written) return fail(written.error());
  entry.crc = static_cast<std::uint32_t>(crc32_combine(entry.crc, segment.crc, static_cast<z_off_t>(segment.unpacked)));
  entry.packed += segment.packed.size();
  entry.unpacked += segment.unpacked;
  entry.ended = segment.final;
  return at;
}

Result<void> Writer::add_copy(std::uint64_t offset, std::uint64_t packed_size, std::uint64_t unpacked,
                                 std::uint32_t crc) {
  // The range to copy may still be in the buffer, where pread would not find it.
  if (auto flushed = flush(); !flushed) return flushed;
  std::string piece(kBufferBytes, '\0');
  for (std::uint64_t done = 0; done < packed_size;) {
    // The last piece is cut to what is left: 150000 bytes go as 65536, 65536 and 18928. A short
    // read only advances done by less.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), packed_size - done));
    const ssize_t got = ::pread(fd_, piece.data(), wanted, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail("Read error: " + (got < 0 ? os_error(errno) : std::string("the archive is shorter")));
    if (auto written = write(std::string_view(piece.data(), static_cast<std::size_t>(got))); !written) return written;
    done += static_cast<std::uint64_t>(got);
  }
  Entry& entry = entries_.back();
  entry.crc = static_cast<std::uint32_t>(crc32_combine(entry.crc, crc, static_cast<z_off_t>(unpacked)));
  entry.packed += packed_size;
  entry.unpacked += unpacked;
  // The copy counts as leaving the stream open, so the range must hold no final block; a later
  // piece or end_entry closes the stream.
  entry.ended = false;
  return {};
}

Result<void> Writer::end_entry() {
  in_entry_ = false;
  Entry& entry = entries_.back();
  if (!entry.ended) {
    if (auto written = write(kEndOfStream); !written) return written;
    // The closing block unpacks to nothing, so it adds to the packed size but leaves the CRC and
    // the unpacked size alone.
    entry.packed += kEndOfStream.size();
    entry.ended = true;
  }
  // Without ZIP64 the descriptor has 32-bit sizes, and the header that chose this is already
  // written.
  if (!entry.zip64 && (entry.packed >= kMax32 || entry.unpacked >= kMax32))
    return fail("an entry grew beyond what its header allows");
  std::string descriptor;
  put32(descriptor, 0x08074B50);
  put32(descriptor, entry.crc);
  if (entry.zip64) {
    put64(descriptor, entry.packed);
    put64(descriptor, entry.unpacked);
  } else {
    put32(descriptor, static_cast<std::uint32_t>(entry.packed));
    put32(descriptor, static_cast<std::uint32_t>(entry.unpacked));
  }
  return write(descriptor);
}

Result<void> Writer::write_central_directory() {
  for (const Entry& entry : entries_) {
    // ZIP64 fields, in this order, for each value too large for its field.
    std::string zip64;
    // The tests match those of at_most_32, so a value is here exactly when its field in the record
    // holds the mark. An entry of 5 GiB packed to 1 GiB near the start of the file gets the
    // unpacked size alone.
    if (entry.unpacked >= kMax32) put64(zip64, entry.unpacked);
    if (entry.packed >= kMax32) put64(zip64, entry.packed);
    if (entry.header_offset >= kMax32) put64(zip64, entry.header_offset);
    // An entry opened as ZIP64 keeps that version even if it stayed small, in line with its local
    // header; it then has no ZIP64 field here.
    const bool needs_zip64 = entry.zip64 || !zip64.empty();

    std::string record;
    put32(record, 0x02014B50);
    put16(record, kMadeOnUnix | (needs_zip64 ? kVersionZip64 : kVersion));
    put16(record, needs_zip64 ? kVersionZip64 : kVersion);
    put16(record, kFlags);
    put16(record, kDeflate);
    put16(record, dos_time_);
    put16(record, dos_date_);
    put32(record, entry.crc);
    put32(record, at_most_32(entry.packed));
    put32(record, at_most_32(entry.unpacked));
    put16(record, static_cast<std::uint16_t>(std::min<std::size_t>(entry.name.size(), kMax16)));
    // With one ZIP64 value this is 9 + 4 + 8 = 21.
    put16(record, static_cast<std::uint16_t>(9 + (zip64.empty() ? 0 : 4 + zip64.size())));
    put16(record, 0);  // comment
    put16(record, 0);  // disk
    put16(record, 0);  // internal attributes
    // The Unix mode belongs in the upper half of the external attributes.
    put32(record, kRegularFileMode << 16);
    put32(record, at_most_32(entry.header_offset));
    record.append(std::string_view(entry.name).substr(0, kMax16));
    put_time_field(record, unix_time_);
    if (!zip64.empty()) {
      put16(record, 0x0001);
      put16(record, static_cast<std::uint16_t>(zip64.size()));
      record += zip64;
    }
    if (auto written = write(record); !written) return written;
  }
  return {};
}

Result<void> Writer::finish() {
  if (in_entry_) {
    if (auto ended = end_entry(); !ended) return ended;
  }
  // Read only after the last entry is closed, since its descriptor still moves offset_.
  const std::uint64_t directory_offset = offset_;
  if (auto written = write_central_directory(); !written) return written;
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();

  std::string end;
  // The plain end record has a 16-bit count and 32-bit size and offset, whose highest values point
  // to ZIP64, so exactly 65535 entries already need the larger record and its locator.
  if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
    const std::uint64_t record_offset = offset_;
    put32(end, 0x06064B50);
    // Two versions, two disk numbers and four 8-byte values: 4 + 8 + 32 = 44, without the tag and
    // this length.
    put64(end, 44);  // the size of the rest of this record
    put16(end, kMadeOnUnix | kVersionZip64);
    put16(end, kVersionZip64);
    put32(end, 0);  // this disk
    put32(end, 0);  // the directory's disk
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, 0x07064B50);  // the locator
    put32(end, 0);
    put64(end, record_offset);
    put32(end, 1);  // disks
  }
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put32(end, at_most_32(directory_size));
  put32(end, at_most_32(directory_offset));
  put16(end, 0);  // comment
  if (auto written = write(end); !written) return written;
  // The end record may still be only in the buffer, so the archive is complete only once this
  // succeeds.
  return flush();
}

}  // namespace foldmix::zip
