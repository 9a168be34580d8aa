// The diagnostic archive: the report, both installer log generations and
// the CEP runtime's log files, packed into a new ZIP on the Desktop. Every
// file is streamed through bounded buffers, and the installer log, which
// the report also holds, is compressed once: the entry of the log file
// reuses the report's compressed copy and adds the lines written since.

#include "common/build_settings.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "diagnostics/archived_logs.hpp"
#include "diagnostics/diagnostics.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "zip/deflate.hpp"
#include "zip/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

// crc32_combine's length is a z_off_t: long, 64 bits on every target built for.
static_assert(sizeof(z_off_t) >= 8);

constexpr auto kTarget = logging::targets::diagnostics;
constexpr std::size_t kReadBytes = 64 * 1024;
// Names tried in one second before giving up: foldmix.<time>.zip, then
// foldmix.<time>-2.zip up to -100.
constexpr int kMaxNameTries = 100;
constexpr unsigned kMaxThreads = 4;
// Followed by the archive's path and why it could not be made.
constexpr std::string_view kCreateFailed = "Failed to create zip file: ";

unsigned compression_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

struct CreatedFile {
  UniqueFd fd;
  fs::path path;
};

std::string candidate_name(const std::string& first, int attempt) {
  if (attempt == 1) return first;
  const std::string stem = first.substr(0, first.size() - std::string_view(".zip").size());
  return stem + "-" + std::to_string(attempt) + ".zip";
}

// Creates a new archive file, readable by its owner alone: it holds logs and
// paths of the user's. An existing file, or a link, is never opened. It is
// open for reading too, for data that goes into the archive twice.
Result<CreatedFile> create_archive_file(const fs::path& desktop, Clock::time_point now) {
  const std::string first = archive_name(now);
  for (int attempt = 1;; ++attempt) {
    fs::path path = desktop / candidate_name(first, attempt);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const int error = errno;
    if (fd.get() < 0 && error == EEXIST && attempt < kMaxNameTries) continue;
    logging::info(kTarget, "Creating diagnostic zip at {}", path_text(path));
    if (fd.get() < 0) return fail(fmt::format("{}{}: {}", kCreateFailed, path_text(path), os_error(error)));
    return CreatedFile{std::move(fd), std::move(path)};
  }
}

// Removes the file unless told to keep it: a half-written archive is not
// left behind for the user to send.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!kept_) ::unlink(path_.c_str());
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Compressed data already in the archive that a later entry uses again.
struct PackedCopy {
  std::uint64_t offset = 0;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::uint32_t crc = 0;
};

// Adds every segment of one stretch of input to the current entry, and
// notes where the stretch's compressed data lies.
class StretchDeflater {
 public:
  StretchDeflater(zip::Writer& writer, unsigned threads)
      : zip_(writer), deflater_(threads, [this](zip::Segment&& segment) { return take(std::move(segment)); }) {}

  Result<void> add(std::string_view bytes) { return deflater_.add(bytes); }
  Result<PackedCopy> finish() {
    if (auto finished = deflater_.finish(); !finished) return fail(finished.error());
    return copy_;
  }

 private:
  Result<void> take(zip::Segment&& segment) {
    auto at = zip_.add(segment);
    if (!at) return fail(at.error());
    if (copy_.packed == 0) copy_.offset = *at;
    copy_.crc = static_cast<std::uint32_t>(crc32_combine(copy_.crc, segment.crc, static_cast<z_off_t>(segment.unpacked)));
    copy_.packed += segment.packed.size();
    copy_.unpacked += segment.unpacked;
    return {};
  }

  zip::Writer& zip_;
  zip::ChunkDeflater deflater_;
  PackedCopy copy_;
};

// Reads the file from `offset` to `end` in pieces; stops early when it ends
// sooner or cannot be read, keeping what was read until then.
template <class Sink>
Result<void> read_stretch(const RegularFile& file, std::uint64_t offset, std::uint64_t end, Sink&& sink) {
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, end - offset)), '\0');
  while (offset < end) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - offset));
    const ssize_t got = ::pread(file.fd.get(), piece.data(), wanted, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (auto taken = sink(std::string_view(piece.data(), static_cast<std::size_t>(got))); !taken) return taken;
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

class ArchiveWriter {
 public:
  explicit ArchiveWriter(zip::Writer& writer) : zip_(writer), threads_(compression_threads()) {}

  // The report entry. The log in it is compressed on its own, so that the
  // log file's entry can use it again.
  Result<void> add_report(const RenderedReport& report) {
    if (auto started = zip_.start_entry(kReportEntry, report.size()); !started)
      return fail("Failed to add report to zip: " + started.error());
    if (auto written = add_report_data(report); !written) return fail("Failed to write report to zip: " + written.error());
    if (auto ended = zip_.end_entry(); !ended) return fail("Failed to write report to zip: " + ended.error());
    return {};
  }

  // Every log file that can be opened; the others are left out, as the
  // report says.
  void add_logs(const Result<installer::Places>& places) {
    visit_log_files(places, [this](LogFile& log) {
      if (!log.opened) return;
      if (log.current_installer_log)
        add_log(log.entry, *log.opened);
      else
        add_file(log.entry, *log.opened);
    });
  }

 private:
  Result<void> add_report_data(const RenderedReport& report) {
    if (auto added = add_text(report.before_log); !added) return added;
    if (!report.log.empty()) {
      StretchDeflater log(zip_, threads_);
      std::optional<std::string> write_error;
      const auto streamed = report.log.stream([&](std::string_view piece) -> Result<void> {
        auto added = log.add(piece);
        if (!added) write_error = added.error();
        return added;
      });
      if (write_error) return fail(*write_error);
      auto copy = log.finish();
      if (!copy) return fail(copy.error());
      // A log file that became shorter leaves its section short; the report
      // goes on.
      if (streamed && report.log.file()) shared_log_.emplace(*copy, report.log.file());
    }
    return add_text(report.after_log);
  }

  Result<void> add_text(std::string_view text) {
    StretchDeflater stretch(zip_, 1);
    if (auto added = stretch.add(text); !added) return added;
    if (auto finished = stretch.finish(); !finished) return fail(finished.error());
    return {};
  }

  // The current log: the report's copy of it, when it is still the same
  // file, and whatever was written to it since.
  void add_log(const std::string& name, const RegularFile& file) {
    if (!shared_log_ || !same_file(*shared_log_->second, file)) {
      add_file(name, file);
      return;
    }
    const PackedCopy& copy = shared_log_->first;
    const auto end = std::max<std::uint64_t>(static_cast<std::uint64_t>(file.size), copy.unpacked);
    if (!zip_.start_entry(name, end)) return;
    if (!zip_.add_copy(copy.offset, copy.packed, copy.unpacked, copy.crc)) return;
    StretchDeflater rest(zip_, threads_);
    if (!read_stretch(file, copy.unpacked, end, [&](std::string_view piece) { return rest.add(piece); })) return;
    if (rest.finish()) static_cast<void>(zip_.end_entry());
  }

  // Adds one opened file as the entry `name`, streamed in pieces; a small one
  // is compressed whole. One that ends early (it was cut while being read)
  // keeps the bytes read until then. Failures leave the file out; the
  // writer keeps its own failure for finish().
  void add_file(const std::string& name, const RegularFile& file) {
    const auto size = static_cast<std::uint64_t>(file.size);
    if (size <= zip::kWholeInputLimit) {
      std::string bytes;
      if (!read_stretch(file, 0, size, [&](std::string_view piece) -> Result<void> {
            bytes += piece;
            return {};
          }))
        return;
      auto segment = whole_.deflate(bytes);
      if (!segment || !zip_.start_entry(name, size) || !zip_.add(*segment)) return;
      static_cast<void>(zip_.end_entry());
      return;
    }
    if (!zip_.start_entry(name, size)) return;
    StretchDeflater stretch(zip_, threads_);
    if (!read_stretch(file, 0, size, [&](std::string_view piece) { return stretch.add(piece); })) return;
    if (stretch.finish()) static_cast<void>(zip_.end_entry());
  }

  static bool same_file(const RegularFile& a, const RegularFile& b) {
    struct stat first {}, second {};
    return ::fstat(a.fd.get(), &first) == 0 && ::fstat(b.fd.get(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }

  zip::Writer& zip_;
  const unsigned threads_;
  zip::WholeDeflater whole_;
  std::optional<std::pair<PackedCopy, const RegularFile*>> shared_log_;
};

}  // namespace

Result<fs::path> write_archive(const Result<installer::Places>& places, const fs::path& desktop,
                               const RenderedReport& report, Clock::time_point now) {
  auto created = create_archive_file(desktop, now);
  if (!created) return fail(created.error());
  RemoveUnlessKept partial(created->path);

  auto writer = zip::Writer::begin(created->fd.get(), Clock::to_time_t(now));
  if (!writer) return fail(fmt::format("{}{}: {}", kCreateFailed, path_text(created->path), writer.error()));
  ArchiveWriter archive(*writer);
  if (auto added = archive.add_report(report); !added) return fail(added.error());
  archive.add_logs(places);

  if (auto finished = writer->finish(); !finished) return fail("Failed to finalize zip: " + finished.error());
  if (const int error = created->fd.close(); error != 0) return fail("Failed to finalize zip: " + os_error(error));
  partial.keep();
  logging::info(kTarget, "Diagnostic zip created: {}", path_text(created->path));
  return std::move(created->path);
}

Result<fs::path> write_archive(const Result<installer::Places>& places, const fs::path& desktop,
                               std::string_view report_text, Clock::time_point now) {
  return write_archive(places, desktop, RenderedReport{std::string(report_text), {}, {}}, now);
}

Result<std::string> collect_and_package(const Result<installer::Places>& places,
                                        const std::optional<platform::DesktopFolder>& desktop,
                                        const fs::path& applications_dir, Clock::time_point now,
                                        std::string_view installer_version) {
  const RenderedReport report = render_report_parts(gather_report(places, applications_dir, installer_version), now);
  if (!desktop) return fail(std::string(kNoDesktop));
  if (desktop->instead) logging::warn(kTarget, "{}", *desktop->instead);
  auto path = write_archive(places, desktop->folder, report, now);
  if (!path) return fail(path.error());
  return path_text(*path);
}

}  // namespace foldmix::diagnostics
