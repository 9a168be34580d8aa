#include "zip/extract.hpp"

#include "common/run_together.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8_locale.hpp"
#include "zip/entry_inflate.hpp"
#include "zip/extract_output.hpp"
#include "zip/extract_plan.hpp"
#include "zip/layout.hpp"
#include "zip/reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace foldmix::zip {
namespace {

namespace fs = std::filesystem;

Result<void> entry_failure(size_t index, std::string_view error) {
  return fail(fmt::format("Failed to read archive entry {}: {}", index, error));
}
Result<void> invalid_path(size_t index) { return fail(fmt::format("Invalid path in archive entry {}", index)); }

// An entry unpacked whole: one piece, then the end.
class WholePieces : public PieceSource {
 public:
  Piece next() override { return {{}, ARCHIVE_EOF, {}}; }
};

// One thread's part of an extraction: it unpacks the entries it is given,
// in increasing order, stored and deflated ones straight from the file
// (entry_inflate.hpp) and the others through a libarchive reader of its own.
class Worker {
 public:
  Worker(int fd, const ExtractPlan& plan, const std::optional<std::vector<RawEntry>>& layout, ExtractOutput& output)
      : fd_(fd), plan_(plan), layout_(layout), output_(output) {}

  Result<void> extract(size_t index) {
    const PlannedEntry& entry = plan_.entries[index];
    const auto name = plan_.name(index);
    if (!entry.header_read || !name) return through_reader(index);
    if (entry.kind == EntryKind::folder) {
      if (!is_safe_entry_name(*name)) return invalid_path(index);
      return output_.make_folder(*name);
    }
    if (const RawEntry* raw = direct_entry(index)) {
      auto directly = WholeEntryReader::suits(*raw) ? whole(index, *raw) : streamed(index, *raw);
      if (directly) return std::move(*directly);
    }
    return through_reader(index);
  }

 private:
  // The entry's record when it can be unpacked without libarchive.
  const RawEntry* direct_entry(size_t index) const {
    const PlannedEntry& entry = plan_.entries[index];
    if (!layout_ || entry.kind != EntryKind::file) return nullptr;
    const RawEntry& raw = (*layout_)[index];
    if (plan_.declared(index) != raw.uncompressed_size || !unpacks_directly(raw)) return nullptr;
    return &raw;
  }

  // Nothing when the entry has to go through libarchive after all.
  std::optional<Result<void>> whole(size_t index, const RawEntry& raw) {
    const std::string_view name = *plan_.name(index);
    const auto contents = whole_.read(fd_, raw, name);
    if (!contents) return std::nullopt;
    if (!is_safe_entry_name(name)) return invalid_path(index);
    WholePieces end;
    return output_.write_file(index, name, {*contents, ARCHIVE_OK, {}}, end, plan_.declared(index));
  }

  // The same for an entry streamed through zlib: one that gives up part-way
  // is written again from the start through libarchive.
  std::optional<Result<void>> streamed(size_t index, const RawEntry& raw) {
    const std::string_view name = *plan_.name(index);
    auto data = StreamedEntry::open(fd_, raw, name);
    if (!data) return std::nullopt;
    Piece first = data->next();
    if (data->gave_up()) return std::nullopt;
    if (!is_safe_entry_name(name)) return invalid_path(index);
    auto written = output_.write_file(index, name, std::move(first), *data, plan_.declared(index));
    if (!written && data->gave_up()) return std::nullopt;
    return written;
  }

  // The reader, moved on to entry `index`'s header.
  Result<Reader*> reader_at(size_t index) {
    if (!reader_ || reader_->headers_read() > index) {
      auto opened = Reader::open(fd_);
      if (!opened) return fail(opened.error());
      reader_.emplace(std::move(*opened));
    }
    archive_entry* skipped = nullptr;
    while (reader_->headers_read() < index) {
      const int status = reader_->next_header(&skipped);
      if (status == ARCHIVE_EOF) return fail("the archive ends before this entry");
      if (status == ARCHIVE_FATAL) return fail(reader_->error());
    }
    return &*reader_;
  }

  Result<void> through_reader(size_t index) {
    auto reader = reader_at(index);
    if (!reader) return entry_failure(index, reader.error());
    archive_entry* entry = nullptr;
    const int status = (*reader)->next_header(&entry);
    if (status == ARCHIVE_EOF) return entry_failure(index, "the archive ends before this entry");
    if (status != ARCHIVE_OK) return entry_failure(index, (*reader)->error());
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return entry_failure(index, "the entry has no name");
    const std::string_view name = raw_name;

    if (is_folder_entry_name(name)) {
      if (!is_safe_entry_name(name)) return invalid_path(index);
      return output_.make_folder(name);
    }
    // libarchive reports an encrypted entry or an unsupported compression
    // method only when the data is first read, so opening a file entry
    // includes that read; it fails with ARCHIVE_FAILED, a status meaning the
    // entry cannot be read at all. Damaged data fails with another status and
    // is reported once the file exists, as a failed write.
    EntryPieces data((*reader)->get(), entry);
    Piece first = data.next();
    if (first.status == ARCHIVE_FAILED) return entry_failure(index, first.error);
    if (!is_safe_entry_name(name)) return invalid_path(index);
    return output_.write_file(index, name, std::move(first), data, data.declared());
  }

  int fd_;
  const ExtractPlan& plan_;
  const std::optional<std::vector<RawEntry>>& layout_;
  ExtractOutput& output_;
  std::optional<Reader> reader_;
  WholeEntryReader whole_;
};

// What the threads share: the next entry to take, the end of what is left
// to take, and the failure of the first entry in the archive's order.
class SharedProgress {
 public:
  explicit SharedProgress(size_t end) : end_(end) {}

  // Entries are handed out in increasing order, so when one fails, every
  // entry before it has already been handed out.
  std::optional<size_t> take() {
    const size_t index = next_.fetch_add(1);
    if (index >= end_.load()) return std::nullopt;
    return index;
  }

  void failed(size_t index, std::string error) {
    const std::lock_guard lock(mutex_);
    if (failure_ && failure_->first < index) return;
    failure_.emplace(index, std::move(error));
    end_.store(std::min(end_.load(), index));
  }

  std::optional<std::string> failure() {
    const std::lock_guard lock(mutex_);
    if (!failure_) return std::nullopt;
    return failure_->second;
  }

 private:
  std::atomic<size_t> next_{0};
  std::atomic<size_t> end_;
  std::mutex mutex_;
  std::optional<std::pair<size_t, std::string>> failure_;
};

unsigned thread_count(unsigned wanted, size_t entries) {
  if (wanted == 0) wanted = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxExtractThreads);
  return static_cast<unsigned>(std::min<size_t>(wanted, std::max<size_t>(entries, 1)));
}

Result<void> extract_taken(Worker& worker, size_t index) {
  try {
    return worker.extract(index);
  } catch (const std::exception& error) {
    return entry_failure(index, error.what());
  }
}

// Unpacks the entries before plan.any_order_end on `threads` threads, this
// one among them.
Result<void> extract_in_any_order(const ExtractPlan& plan, Worker& own, unsigned threads,
                                  const std::function<Worker()>& make_worker) {
  SharedProgress progress(plan.any_order_end);
  const auto work = [&](Worker& worker) {
    while (const auto index = progress.take()) {
      if (auto extracted = extract_taken(worker, *index); !extracted) progress.failed(*index, extracted.error());
    }
  };
  const auto helper = [&] {
    // libarchive converts entry names through the thread's locale.
    const ScopedUtf8Locale utf8_entry_names;
    Worker worker = make_worker();
    work(worker);
  };
  run_together(threads, helper, [&] { work(own); });
  if (auto failure = progress.failure()) return fail(std::move(*failure));
  return {};
}

}  // namespace

bool is_safe_entry_name(std::string_view name) { return stays_inside(name); }

namespace {

// Unpacks every entry of the open archive into `output`: the entries whose
// order cannot matter on several threads, then the rest one after the
// other, from the entry that ended the any-order part.
template <class MakeOutput>
Result<Unpacked> unpack_into(int fd, const ExtractPlan& plan, const MakeOutput& make_output, unsigned wanted_threads) {
  if (plan.entries.empty()) return Unpacked{};
  auto layout = read_raw_directory(fd);
  if (layout && layout->size() != plan.entries.size()) layout.reset();
  ExtractOutput output = make_output();
  const auto make_worker = [&] { return Worker(fd, plan, layout, output); };
  Worker own = make_worker();

  const unsigned threads = thread_count(wanted_threads, plan.any_order_end);
  if (auto extracted = extract_in_any_order(plan, own, threads, make_worker); !extracted)
    return fail(std::move(extracted.error()));
  for (size_t index = plan.any_order_end; index < plan.entries.size(); ++index) {
    if (auto extracted = extract_taken(own, index); !extracted) return fail(std::move(extracted.error()));
  }
  return output.take_result();
}

}  // namespace

Result<Archive> open_archive(const fs::path& path) {
  // Entry names become file names, so they are read as UTF-8.
  const ScopedUtf8Locale utf8_entry_names;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(fmt::format("Failed to open ZXP file {}: {}", path_text(path), os_error(errno)));
  auto plan = plan_extraction(file.get());
  if (!plan) return fail(fmt::format("Failed to read ZXP archive: {}", plan.error()));
  return Archive{std::move(file), std::move(*plan)};
}

Result<Unpacked> extract_zip(const Archive& archive, const fs::path& destination, const ExtractOptions& options) {
  const ScopedUtf8Locale utf8_entry_names;
  const fs::path& shown_as = options.shown_as.empty() ? destination : options.shown_as;
  return unpack_into(
      archive.file.get(), archive.plan,
      [&] { return ExtractOutput(destination, shown_as, archive.entries()); }, options.threads);
}

Result<Unpacked> extract_zip(const fs::path& archive, const fs::path& destination, const ExtractOptions& options) {
  auto opened = open_archive(archive);
  if (!opened) return fail(opened.error());
  return extract_zip(*opened, destination, options);
}

Result<Unpacked> hash_zip_entries(const Archive& archive, const KeptEntry& keep, const ExtractOptions& options) {
  const ScopedUtf8Locale utf8_entry_names;
  return unpack_into(
      archive.file.get(), archive.plan, [&] { return ExtractOutput::hashing_only(archive.entries(), keep); },
      options.threads);
}

}  // namespace foldmix::zip
