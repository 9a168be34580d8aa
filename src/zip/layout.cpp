#include "zip/layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace foldmix::zip {
namespace {

constexpr std::size_t kEndRecordSize = 22;
// libarchive looks for the end record in the file's last 16 KiB.
constexpr std::size_t kEndSearch = 16 * 1024;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kWindowSize = 64 * 1024;
// A 32-bit field holding this has its value in a ZIP64 extra field.
constexpr std::uint32_t kInZip64Field = 0xFFFFFFFF;
// Traditional and strong encryption.
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040;
// The file type in a record's Unix mode (the external attributes' high half).
constexpr std::uint32_t kTypeBits = 0170000;
constexpr std::uint32_t kPlainTypes[] = {0, 0100000, 0040000, 0120000};  // none, file, folder, link

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool signature_is(const unsigned char* p, const char* signature) { return std::memcmp(p, signature, 4) == 0; }

bool read_exactly(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Records read one after the other from a part of the file, through a
// window that holds at least the record being read.
class RecordReader {
 public:
  RecordReader(int fd, std::uint64_t start, std::uint64_t end) : fd_(fd), position_(start), end_(end) {}

  // `size` bytes at the current position; nullptr when they pass the end.
  const unsigned char* peek(std::size_t size) {
    if (position_ + size > end_) return nullptr;
    if (position_ < window_start_ || position_ + size > window_start_ + window_.size()) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size, kWindowSize), end_ - position_));
      window_.resize(wanted);
      window_start_ = position_;
      if (!read_exactly(fd_, window_.data(), wanted, position_)) {
        window_.clear();
        return nullptr;
      }
    }
    return window_.data() + (position_ - window_start_);
  }
  void skip(std::uint64_t size) { position_ += size; }
  std::uint64_t position() const { return position_; }

 private:
  int fd_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::vector<unsigned char> window_;
  std::uint64_t window_start_ = 0;
};

struct EndRecord {
  std::uint64_t position = 0;
  std::uint32_t directory_offset = 0;
  std::uint16_t entries = 0;
};

// The end record libarchive takes (the last one in the file's tail), when
// it describes a single-volume archive whose central directory ends right
// before it.
std::optional<EndRecord> find_end_record(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kEndRecordSize)) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(kEndSearch, file_size));
  std::vector<unsigned char> bytes(tail);
  if (!read_exactly(fd, bytes.data(), tail, file_size - tail)) return std::nullopt;
  for (std::size_t i = tail - kEndRecordSize + 1; i-- > 0;) {
    const unsigned char* p = bytes.data() + i;
    if (!signature_is(p, "PK\x05\x06")) continue;
    if (i >= 20 && signature_is(p - 20, "PK\x06\x07")) return std::nullopt;  // ZIP64
    if (le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10)) return std::nullopt;
    const EndRecord end{file_size - tail + i, le32(p + 16), le16(p + 10)};
    if (std::uint64_t{end.directory_offset} + le32(p + 12) != end.position) return std::nullopt;
    return end;
  }
  return std::nullopt;
}

std::optional<RawEntry> parse_record(RecordReader& directory) {
  const unsigned char* p = directory.peek(kDirectoryRecordSize);
  if (p == nullptr || !signature_is(p, "PK\x01\x02")) return std::nullopt;
  RawEntry entry;
  entry.flags = le16(p + 8);
  entry.method = le16(p + 10);
  entry.crc32 = le32(p + 16);
  entry.compressed_size = le32(p + 20);
  entry.uncompressed_size = le32(p + 24);
  entry.header_offset = le32(p + 42);
  if (entry.compressed_size == kInZip64Field || entry.uncompressed_size == kInZip64Field ||
      entry.header_offset == kInZip64Field)
    return std::nullopt;
  // libarchive hands out no data for a device, a socket or a type it does
  // not know, so such an entry is left to it, whatever its data.
  if (std::ranges::find(kPlainTypes, (le32(p + 38) >> 16) & kTypeBits) == std::end(kPlainTypes)) return std::nullopt;
  directory.skip(kDirectoryRecordSize + std::uint64_t{le16(p + 28)} + le16(p + 30) + le16(p + 32));
  return entry;
}

// A local header field that is either left out (zero) or the record's.
bool left_out_or(std::uint32_t local, std::uint32_t record) { return local == 0 || local == record; }

}  // namespace

std::optional<std::vector<RawEntry>> read_raw_directory(int fd) {
  const auto end = find_end_record(fd);
  if (!end) return std::nullopt;
  RecordReader directory(fd, end->directory_offset, end->position + kSignatureSize);
  std::vector<RawEntry> entries;
  for (;;) {
    const unsigned char* signature = directory.peek(kSignatureSize);
    if (signature == nullptr) return std::nullopt;
    if (signature_is(signature, "PK\x05\x06")) break;
    auto entry = parse_record(directory);
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
  }
  if (directory.position() != end->position || entries.size() != end->entries) return std::nullopt;
  std::ranges::stable_sort(entries, {}, &RawEntry::header_offset);
  // libarchive lists one entry per local header.
  const auto same_header = [](const RawEntry& a, const RawEntry& b) { return a.header_offset == b.header_offset; };
  if (std::ranges::adjacent_find(entries, same_header) != entries.end()) return std::nullopt;
  return entries;
}

std::size_t local_header_prefix(std::string_view name) { return kLocalHeaderSize + name.size(); }

std::optional<std::uint64_t> local_header_size(std::span<const unsigned char> header, const RawEntry& entry,
                                               std::string_view name) {
  if (header.size() < local_header_prefix(name)) return std::nullopt;
  const unsigned char* p = header.data();
  const bool matches = signature_is(p, "PK\x03\x04") && (le16(p + 6) & kEncryptedFlags) == 0 &&
                       le16(p + 8) == entry.method && left_out_or(le32(p + 14), entry.crc32) &&
                       left_out_or(le32(p + 18), entry.compressed_size) &&
                       left_out_or(le32(p + 22), entry.uncompressed_size) && le16(p + 26) == name.size() &&
                       std::memcmp(p + kLocalHeaderSize, name.data(), name.size()) == 0;
  if (!matches) return std::nullopt;
  return kLocalHeaderSize + name.size() + le16(p + 28);
}

std::optional<std::uint64_t> locate_data(int fd, const RawEntry& entry, std::string_view name) {
  std::vector<unsigned char> header(local_header_prefix(name));
  if (!read_exactly(fd, header.data(), header.size(), entry.header_offset)) return std::nullopt;
  const auto size = local_header_size(header, entry, name);
  if (!size) return std::nullopt;
  return entry.header_offset + *size;
}

}  // namespace foldmix::zip
