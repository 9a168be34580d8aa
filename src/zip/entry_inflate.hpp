#pragma once

// Unpacking stored and deflated entries without libarchive, straight from
// where layout.hpp finds their data: a small entry is read whole and
// inflated with libdeflate, several times faster than a stream through
// zlib; a larger one streams through zlib and a fixed buffer, as libarchive
// would. Both check the entry's local header, its sizes and its CRC, and
// give up at the first doubt (a damaged stream, a size or CRC that does not
// match, a header that says something else): the entry is then unpacked
// again through libarchive, which reports the fault in its own words.

#include "zip/layout.hpp"
#include "zip/reader.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct libdeflate_decompressor;
struct z_stream_s;

namespace foldmix::zip {

// Entries up to this size, packed and unpacked, are unpacked whole: the two
// buffers of each thread never grow beyond it.
inline constexpr std::uint32_t kWholeEntryLimit = 512 * 1024;

// Whether the entry is one these readers unpack: stored or deflated, and
// not encrypted.
bool unpacks_directly(const RawEntry& entry);

// A buffer that grows to the largest size asked for; its bytes are never
// cleared.
class ByteBuffer {
 public:
  char* data(std::size_t size);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

class WholeEntryReader {
 public:
  WholeEntryReader();
  ~WholeEntryReader();
  WholeEntryReader(WholeEntryReader&&) noexcept;
  WholeEntryReader& operator=(WholeEntryReader&&) noexcept;

  // Whether the entry is small enough to be read whole.
  static bool suits(const RawEntry& entry);

  // The contents of the entry of the archive open as `fd` whose local
  // header names it `name`, or nothing. Valid until the next call.
  std::optional<std::span<const char>> read(int fd, const RawEntry& entry, std::string_view name);

 private:
  struct Free {
    void operator()(libdeflate_decompressor* decompressor) const;
  };
  std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
  ByteBuffer packed_;
  ByteBuffer unpacked_;
};

// An entry's contents as pieces inflated by zlib. A doubt ends the pieces
// with a failure and sets gave_up().
class StreamedEntry : public PieceSource {
 public:
  // Nothing when the local header does not match.
  static std::optional<StreamedEntry> open(int fd, const RawEntry& entry, std::string_view name);

  StreamedEntry(StreamedEntry&&) noexcept;
  StreamedEntry& operator=(StreamedEntry&&) noexcept;
  ~StreamedEntry() override;

  Piece next() override;
  bool gave_up() const { return gave_up_; }

 private:
  struct Free {
    void operator()(z_stream_s* stream) const;
  };
  StreamedEntry(int fd, const RawEntry& entry, std::uint64_t data_offset);

  Piece give_up();
  // Fills the input buffer when it is used up; false on a read error.
  bool refill();
  Piece finish();

  int fd_;
  RawEntry entry_;
  std::uint64_t next_offset_;
  std::uint64_t packed_left_;
  std::uint64_t unpacked_left_;
  std::uint32_t crc_ = 0;
  std::unique_ptr<z_stream_s, Free> stream_;  // none for a stored entry
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
  std::span<const char> stored_;  // the stored bytes not yet handed out
  bool ended_ = false;
  bool gave_up_ = false;
};

}  // namespace foldmix::zip
