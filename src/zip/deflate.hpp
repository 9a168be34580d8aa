#pragma once

// Deflate data for the entries the writer (writer.hpp) puts in an archive,
// such as the diagnostic one, made in segments that follow one another in
// an entry: a small file is compressed whole with libdeflate; anything else
// is cut into chunks that zlib compresses on several threads at once, each
// chunk primed with the 32 KiB before it (so the result is hardly larger
// than one stream's) and ended on a byte boundary, so that segments can be
// put together in any sequence and one can even be used in two entries.
// Both compress at level 6, the libraries' default.

#include "common/result.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace foldmix::zip {

struct Segment {
  std::string packed;          // Deflate blocks, ending on a byte boundary
  std::uint64_t unpacked = 0;  // how many bytes they unpack to
  std::uint32_t crc = 0;       // the CRC-32 of those bytes
  bool final = false;          // its last block ends the stream: nothing may follow
};

// Input up to this size is compressed whole.
inline constexpr std::size_t kWholeInputLimit = 512 * 1024;

class WholeDeflater {
 public:
  WholeDeflater();

  // One final segment; `bytes` at most kWholeInputLimit long.
  Result<Segment> deflate(std::string_view bytes);

 private:
  struct Free {
    void operator()(libdeflate_compressor* compressor) const;
  };
  std::unique_ptr<libdeflate_compressor, Free> compressor_;
};

// Input that comes in pieces, compressed chunk by chunk. Segments reach the
// sink in the input's order, on the caller's thread, and are not final.
class ChunkDeflater {
 public:
  using Sink = std::function<Result<void>(Segment&&)>;

  // `threads`: how many chunks are compressed at once; with 1 the caller's
  // thread compresses them itself.
  ChunkDeflater(unsigned threads, Sink sink);
  ~ChunkDeflater();
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  Result<void> add(std::string_view bytes);
  // Compresses what is left and hands over every segment still due.
  Result<void> finish();

 private:
  struct Job;
  class Compressor;

  Result<void> submit();
  // Hands over finished segments in order; waits for the oldest job while
  // `at_most` or more are still out.
  Result<void> drain(std::size_t at_most);
  void work();

  Sink sink_;
  const unsigned threads_;
  std::string chunk_;
  std::string dictionary_;  // the last 32 KiB before the chunk
  std::unique_ptr<Compressor> own_compressor_;  // with one thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;    // waiting for a thread
  std::deque<std::shared_ptr<Job>> pending_;  // every job not yet handed over, in order
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace foldmix::zip
