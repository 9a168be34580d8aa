/*
 * Compresses to raw Deflate in two ways: a whole input in one libdeflate call, or a stream cut
 * into chunks that zlib packs, on several threads if asked. A chunk goes into two lists at once:
 * `queue_` is what workers take from, `pending_` keeps the input order in which results reach the
 * sink. `mutex_` guards both lists, the stop flag and the handover of results, and `changed_`
 * announces changes to them. Chunk segments end in a sync flush, and none holds a final Deflate
 * block, not even after finish().
 */
#include "zip/deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace foldmix::zip {
namespace {

constexpr int kLevel = 6;
constexpr std::size_t kChunkBytes = 128 * 1024;
// Deflate looks back this far for repeated text.
constexpr std::size_t kWindowBytes = 32 * 1024;

}  // namespace

// --- whole input ----------------------------------------------------------------

void WholeDeflater::Free::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

// The allocation can give null; a constructor has no Result to return, so deflate() reports it.
WholeDeflater::WholeDeflater() : compressor_(libdeflate_alloc_compressor(kLevel)) {}

Result<Segment> WholeDeflater::deflate(std::string_view bytes) {
  if (!compressor_) return fail("Cannot allocate memory");
  Segment segment;
  // Room for the worst case, since libdeflate returns 0 when the output does not fit. The buffer
  // is cut to the real size afterwards.
  segment.packed.resize(libdeflate_deflate_compress_bound(compressor_.get(), bytes.size()));
  const std::size_t packed = libdeflate_deflate_compress(compressor_.get(), bytes.data(), bytes.size(),
                                                         segment.packed.data(), segment.packed.size());
  if (packed == 0) return fail("Deflate compression failed");
  segment.packed.resize(packed);
  segment.unpacked = bytes.size();
  segment.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  segment.final = true;
  return segment;
}

// --- chunks -------------------------------------------------------------------------

struct ChunkDeflater::Job {
  std::string input;
  // The input just before this chunk, at most 32 KiB; empty for the first chunk.
  std::string dictionary;
  // Holds a placeholder error until a worker stores the real result; drain() reads it only once
  // `done` is set.
  Result<Segment> result = fail("not compressed yet");
  bool done = false;
};

// A zlib stream used for one chunk after the other.
class ChunkDeflater::Compressor {
 public:
  Compressor() {
    // Raw Deflate, as in a ZIP entry: no zlib header or trailer.
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ready_) deflateEnd(&stream_);
  }
  // zlib's internal state points back to its z_stream, so a copied stream would not work.
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The chunk's blocks, ended by a sync flush: an empty stored block that
  // brings the data to a byte boundary without ending the stream.
  Result<Segment> compress(const Job& job) {
    // The reset keeps zlib's memory but forgets the previous chunk, so one compressor can take
    // chunks that do not follow each other.
    if (!ready_ || deflateReset(&stream_) != Z_OK) return fail("Deflate compression failed");
    const auto* dictionary = reinterpret_cast<const Bytef*>(job.dictionary.data());
    // Must come after the reset and before the first deflate call. Matches may then reach into the
    // preceding chunk, whose bytes a reader of the joined stream has already unpacked.
    if (!job.dictionary.empty() && deflateSetDictionary(&stream_, dictionary, static_cast<uInt>(job.dictionary.size())) != Z_OK)
      return fail("Deflate compression failed");
    std::vector<char> packed(deflateBound(&stream_, job.input.size()) + 16);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(job.input.data()));
    stream_.avail_in = static_cast<uInt>(job.input.size());
    std::size_t used = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(packed.data() + used);
      stream_.avail_out = static_cast<uInt>(packed.size() - used);
      // Z_BUF_ERROR is no failure here: it comes when the previous call filled the buffer exactly
      // and nothing is left to flush. Room then remains, and the loop ends.
      if (deflate(&stream_, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return fail("Deflate compression failed");
      used = packed.size() - stream_.avail_out;
      // Room left over means the flush is complete.
      if (stream_.avail_out > 0) break;
      // Growing may move the buffer, which is why next_out is worked out anew from `used` on each
      // turn.
      packed.resize(packed.size() * 2);
    }
    Segment segment;
    segment.packed.assign(packed.data(), used);
    segment.unpacked = job.input.size();
    segment.crc = libdeflate_crc32(0, job.input.data(), job.input.size());
    return segment;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

ChunkDeflater::ChunkDeflater(unsigned threads, Sink sink) : sink_(std::move(sink)), threads_(std::max(threads, 1u)) {
  chunk_.reserve(kChunkBytes);
}

ChunkDeflater::~ChunkDeflater() {
  {
    // Setting the flag under the lock keeps a worker from missing it between testing its condition
    // and falling asleep.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Workers finish the chunk in hand and leave the queued ones, so output not yet drained is lost
  // unless finish() ran before.
  for (std::thread& worker : workers_) worker.join();
}

// With 100 KiB collected and 60 KiB arriving, 28 KiB fill the chunk, it is submitted, and the
// other 32 KiB start the next one.
Result<void> ChunkDeflater::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = std::min(kChunkBytes - chunk_.size(), bytes.size());
    chunk_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (chunk_.size() == kChunkBytes) {
      if (auto submitted = submit(); !submitted) return submitted;
    }
  }
  return {};
}

// Submits the last, shorter chunk and waits for all results. Without any input the sink is never
// called.
Result<void> ChunkDeflater::finish() {
  if (!chunk_.empty()) {
    if (auto submitted = submit(); !submitted) return submitted;
  }
  return drain(0);
}

Result<void> ChunkDeflater::submit() {
  auto job = std::make_shared<Job>();
  job->input = std::move(chunk_);
  // Copied before this chunk's own bytes are added below; the dictionary must hold only what came
  // earlier.
  job->dictionary = dictionary_;
  chunk_.clear();
  chunk_.reserve(kChunkBytes);
  dictionary_ += job->input;
  if (dictionary_.size() > kWindowBytes) dictionary_.erase(0, dictionary_.size() - kWindowBytes);

  // Threads start with the first chunk, so an empty input starts none.
  if (threads_ > 1 && workers_.empty()) {
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Whatever threads there are do the work; none: this one does.
    }
  }
  if (workers_.empty()) {
    if (!own_compressor_) own_compressor_ = std::make_unique<Compressor>();
    auto segment = own_compressor_->compress(*job);
    if (!segment) return fail(segment.error());
    return sink_(std::move(*segment));
  }
  {
    // Both lists change under one lock, so a worker cannot finish a chunk that drain() does not
    // know of.
    const std::lock_guard lock(mutex_);
    queue_.push_back(job);
    pending_.push_back(job);
  }
  changed_.notify_all();
  // One chunk more than there are threads, so that none waits for input.
  return drain(workers_.size() + 1);
}

// Hands finished chunks to the sink from the front, then blocks while more than `at_most` are
// pending. With four workers the limit is 5, so a sixth pending chunk holds the caller until the
// oldest is done. This bounds the memory in use; 0 waits for everything.
Result<void> ChunkDeflater::drain(std::size_t at_most) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_.empty() || pending_.front()->done || pending_.size() <= at_most; });
      if (pending_.empty() || !pending_.front()->done) return {};
      job = std::move(pending_.front());
      pending_.pop_front();
    }
    // Read without the lock: `done` was seen under it, and the worker does not touch the job
    // afterwards. The sink runs on the caller's thread, and workers carry on meanwhile.
    if (!job->result) return fail(job->result.error());
    if (auto taken = sink_(std::move(*job->result)); !taken) return taken;
  }
}

// Each worker has its own compressor, as a zlib stream serves one thread at a time. Compression
// runs outside the lock; otherwise the chunks would be packed one by one.
void ChunkDeflater::work() {
  Compressor compressor;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto result = compressor.compress(*job);
    {
      const std::lock_guard lock(mutex_);
      job->result = std::move(result);
      job->done = true;
    }
    // Workers and drain() wait on the same condition, so waking a single thread could miss the one
    // that needs this result.
    changed_.notify_all();
  }
}

}  // namespace foldmix::zip
