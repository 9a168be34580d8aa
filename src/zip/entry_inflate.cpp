/*
 * Unpacks stored and deflated ZIP entries straight from an open archive's descriptor, and vouches
 * for the bytes only once sizes and CRC-32 agree with the entry's record. WholeEntryReader reads a
 * small entry into reused buffers and returns a view of the verified contents. StreamedEntry hands
 * out pieces as it goes, so its verdict comes with the last one: next() refills the input,
 * inflates if needed, updates the running CRC and ends in finish(). Callers must therefore be
 * ready to discard pieces already received when gave_up() turns true.
 */
#include "zip/entry_inflate.hpp"

#include <archive.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace foldmix::zip {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Traditional and strong encryption.
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040;
constexpr std::size_t kStreamChunk = 128 * 1024;

// A local header's extra field is rarely longer than this (timestamps,
// Unix owner ids, a ZIP64 field).
constexpr std::size_t kUsualExtraField = 64;

// Reads up to `size` bytes, fewer only at the end of the file or on an error.
std::size_t read_up_to(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  // pread takes its own offset and leaves the descriptor's position alone, which lets the
  // extraction threads share one descriptor. It may return less than asked, hence the loop.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool read_exactly(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  return read_up_to(fd, buffer, size, offset) == size;
}

}  // namespace

bool unpacks_directly(const RawEntry& entry) {
  // The mask is 0x0041: flags 0x0801 leave 0x0001 and the entry is refused, while 0x0800 leaves 0
  // and passes.
  return (entry.method == kStored || entry.method == kDeflated) && (entry.flags & kEncryptedFlags) == 0;
}

// Growing replaces the block without copying, so earlier pointers and contents are lost. A size of
// 0 on a fresh buffer returns null.
char* ByteBuffer::data(std::size_t size) {
  if (size > capacity_) {
    bytes_ = std::make_unique_for_overwrite<char[]>(size);
    capacity_ = size;
  }
  return bytes_.get();
}

// --- whole entries ------------------------------------------------------------

void WholeEntryReader::Free::operator()(libdeflate_decompressor* decompressor) const {
  libdeflate_free_decompressor(decompressor);
}

// The allocation can fail and leave a null pointer; read() then returns nothing.
WholeEntryReader::WholeEntryReader() : decompressor_(libdeflate_alloc_decompressor()) {}
WholeEntryReader::~WholeEntryReader() = default;
WholeEntryReader::WholeEntryReader(WholeEntryReader&&) noexcept = default;
WholeEntryReader& WholeEntryReader::operator=(WholeEntryReader&&) noexcept = default;

bool WholeEntryReader::suits(const RawEntry& entry) {
  return unpacks_directly(entry) && entry.compressed_size <= kWholeEntryLimit &&
         entry.uncompressed_size <= kWholeEntryLimit;
}

std::optional<std::span<const char>> WholeEntryReader::read(int fd, const RawEntry& entry, std::string_view name) {
  if (!decompressor_ || !suits(entry)) return std::nullopt;
  // The local header and the data in one read, when its extra field is no
  // longer than usual; otherwise the data is read again after it.
  const std::size_t prefix = local_header_prefix(name);
  // With a 100-byte extra field, for instance, the data ends 36 bytes past this read, and the
  // check against `got` below leads to the second read.
  const std::size_t wanted = prefix + kUsualExtraField + entry.compressed_size;
  char* bytes = packed_.data(wanted);
  const std::size_t got = read_up_to(fd, bytes, wanted, entry.header_offset);
  const auto header_size =
      local_header_size({reinterpret_cast<const unsigned char*>(bytes), got}, entry, name);
  if (!header_size) return std::nullopt;
  const char* packed = bytes + *header_size;
  if (*header_size + entry.compressed_size > got) {
    // This overwrites the header at the start of the buffer, which is no longer needed; the buffer
    // holds at least compressed_size bytes.
    if (!read_exactly(fd, bytes, entry.compressed_size, entry.header_offset + *header_size)) return std::nullopt;
    packed = bytes;
  }

  std::span<const char> contents;
  if (entry.method == kStored) {
    if (entry.compressed_size != entry.uncompressed_size) return std::nullopt;
    contents = {packed, entry.compressed_size};
  } else {
    // One byte more than the data, so that an empty entry still has a buffer.
    char* unpacked = unpacked_.data(entry.uncompressed_size + 1);
    std::size_t used = 0;
    std::size_t made = 0;
    const auto result = libdeflate_deflate_decompress_ex(decompressor_.get(), packed, entry.compressed_size, unpacked,
                                                         entry.uncompressed_size, &used, &made);
    // Success alone is not enough: since `used` and `made` are passed, libdeflate also succeeds
    // when packed bytes are left over or the output falls short of the declared size.
    if (result != LIBDEFLATE_SUCCESS || used != entry.compressed_size || made != entry.uncompressed_size)
      return std::nullopt;
    contents = {unpacked, made};
  }
  if (libdeflate_crc32(0, contents.data(), contents.size()) != entry.crc32) return std::nullopt;
  return contents;
}

// --- streamed entries ---------------------------------------------------------

void StreamedEntry::Free::operator()(z_stream_s* stream) const {
  // inflateEnd frees zlib's internal state through the stream, so it has to run before the delete.
  inflateEnd(stream);
  delete stream;
}

StreamedEntry::StreamedEntry(int fd, const RawEntry& entry, std::uint64_t data_offset)
    : fd_(fd),
      entry_(entry),
      next_offset_(data_offset),
      packed_left_(entry.compressed_size),
      unpacked_left_(entry.uncompressed_size),
      input_(std::make_unique_for_overwrite<char[]>(kStreamChunk)) {}

StreamedEntry::StreamedEntry(StreamedEntry&&) noexcept = default;
StreamedEntry& StreamedEntry::operator=(StreamedEntry&&) noexcept = default;
StreamedEntry::~StreamedEntry() = default;

std::optional<StreamedEntry> StreamedEntry::open(int fd, const RawEntry& entry, std::string_view name) {
  if (!unpacks_directly(entry)) return std::nullopt;
  // next() takes each stored chunk off both remaining counts, so they must start equal to reach
  // zero together.
  if (entry.method == kStored && entry.compressed_size != entry.uncompressed_size) return std::nullopt;
  const auto offset = locate_data(fd, entry, name);
  if (!offset) return std::nullopt;
  StreamedEntry streamed(fd, entry, *offset);
  if (entry.method == kDeflated) {
    // zlib's state points back to its z_stream, so the stream lives on the heap, where its address
    // survives moves of the StreamedEntry. Value-initialisation leaves the allocator fields null,
    // which selects zlib's defaults.
    auto stream = std::make_unique<z_stream>();
    // Raw Deflate data, as in a ZIP entry: no zlib header or trailer.
    if (inflateInit2(stream.get(), -MAX_WBITS) != Z_OK) return std::nullopt;
    // Only an initialised stream gets the deleter that calls inflateEnd.
    streamed.stream_.reset(stream.release());
    streamed.output_ = std::make_unique_for_overwrite<char[]>(kStreamChunk);
  }
  return streamed;
}

Piece StreamedEntry::give_up() {
  gave_up_ = true;
  return {{}, ARCHIVE_FATAL, "the entry's data does not match its headers"};
}

bool StreamedEntry::refill() {
  // An entry with 300 KiB packed is read as 131072, 131072 and 45056 bytes.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunk, packed_left_));
  if (!read_exactly(fd_, input_.get(), wanted, next_offset_)) return false;
  next_offset_ += wanted;
  packed_left_ -= wanted;
  if (stream_) {
    stream_->next_in = reinterpret_cast<Bytef*>(input_.get());
    stream_->avail_in = static_cast<uInt>(wanted);
  } else {
    stored_ = {input_.get(), wanted};
  }
  return true;
}

// The end of the data: every packed byte used, the declared size made and
// the CRC the header gives.
Piece StreamedEntry::finish() {
  // Input left in avail_in means bytes follow the end of the Deflate stream.
  const bool input_used = packed_left_ == 0 && (!stream_ || stream_->avail_in == 0);
  if (!input_used || unpacked_left_ != 0 || crc_ != entry_.crc32) return give_up();
  return {{}, ARCHIVE_EOF, {}};
}

Piece StreamedEntry::next() {
  // Giving up is permanent: later calls repeat the failure and read nothing.
  if (gave_up_) return give_up();
  if (!stream_) {
    // An empty stored entry comes here at once and is still checked against its CRC.
    if (unpacked_left_ == 0) return finish();
    if (!refill()) return give_up();
    unpacked_left_ -= stored_.size();
    crc_ = libdeflate_crc32(crc_, stored_.data(), stored_.size());
    return {stored_, ARCHIVE_OK, {}};
  }
  for (;;) {
    if (ended_) return finish();
    // Refilling waits until zlib has used all its input, because refill() overwrites the buffer
    // next_in points into.
    if (stream_->avail_in == 0 && packed_left_ > 0 && !refill()) return give_up();
    stream_->next_out = reinterpret_cast<Bytef*>(output_.get());
    stream_->avail_out = static_cast<uInt>(kStreamChunk);
    // Z_BUF_ERROR: no progress can be made, the packed data ran out early.
    const int status = inflate(stream_.get(), Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return give_up();
    ended_ = status == Z_STREAM_END;
    const std::size_t made = kStreamChunk - stream_->avail_out;
    // Checked before the subtraction, which would otherwise wrap around, and before the surplus
    // bytes are handed out.
    if (made > unpacked_left_) return give_up();
    unpacked_left_ -= made;
    crc_ = libdeflate_crc32(crc_, output_.get(), made);
    // The piece points into output_, which the next call overwrites. Bytes made along with
    // Z_STREAM_END go out first, and the following call runs finish(); a round that makes nothing
    // loops for more input or the end.
    if (made > 0) return {std::span<const char>(output_.get(), made), ARCHIVE_OK, {}};
  }
}

}  // namespace foldmix::zip
