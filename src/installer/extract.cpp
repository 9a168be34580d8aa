#include "installer/extract.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8_locale.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBlockSize = 64 * 1024;

struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  if (text == nullptr) return "unknown error";
  // Some of libarchive's texts end in a line break.
  std::string_view error = text;
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.remove_suffix(1);
  return std::string(error);
}

// Only the seekable ZIP format is enabled, so the entries are the central
// directory's rather than whatever local headers a scan of the file finds.
// Mac extensions (on by default on macOS) would fold "__MACOSX/" entries into
// metadata instead of listing them as entries.
Result<Reader> open_reader(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(os_error(errno));
  Reader reader(archive_read_new());
  if (!reader) return fail(os_error(ENOMEM));
  if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
      archive_read_set_options(reader.get(), "zip:!mac-ext") != ARCHIVE_OK ||
      archive_read_open_fd(reader.get(), fd, kReadBlockSize) != ARCHIVE_OK)
    return fail(reader_error(reader.get()));
  return reader;
}

// libarchive 3.6's seekable reader does not recognise an archive that holds
// nothing but its end-of-central-directory record, which is what tools write
// for an archive without entries.
bool is_empty_zip(int fd) {
  constexpr off_t kRecordSize = 22;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < kRecordSize || info.st_size > kRecordSize + 0xFFFF) return false;
  std::array<unsigned char, kRecordSize> record{};
  if (::pread(fd, record.data(), record.size(), 0) != kRecordSize) return false;
  const bool signature = std::memcmp(record.data(), "PK\x05\x06", 4) == 0;
  // Disk numbers, entry counts, directory size and offset.
  const bool nothing_listed =
      std::all_of(record.begin() + 4, record.begin() + 20, [](unsigned char byte) { return byte == 0; });
  const off_t comment_size = record[20] | (record[21] << 8);
  return signature && nothing_listed && kRecordSize + comment_size == info.st_size;
}

// The unpacked size an entry's header declares (a link's target text is in
// the header itself).
std::uint64_t declared_size(archive_entry* entry) {
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return 0;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

// Counts the entries in a pass over their headers alone: the seekable reader
// moves past each entry's data with a seek instead of decompressing it. The
// package limits are checked on the way, from the sizes the headers declare.
Result<size_t> count_entries(int fd) {
  auto reader = open_reader(fd);
  if (!reader) {
    if (is_empty_zip(fd)) return size_t{0};
    return fail(reader.error());
  }
  size_t count = 0;
  std::uint64_t declared = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // An entry the reader can step over is still counted; its own failure is
    // reported with its index when it is extracted.
    if (status == ARCHIVE_FATAL) return fail(reader_error(reader->get()));
    if (++count > kMaxPackageEntries)
      return fail(fmt::format("the package has more than {} entries", kMaxPackageEntries));
    declared += declared_size(entry);
    if (declared > kMaxUnpackedBytes)
      return fail(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
  }
  // The reader searches forward for the central directory's first record, so
  // when that record is damaged it can land on the end record and see an
  // empty archive.
  if (count == 0 && !is_empty_zip(fd)) return fail("Damaged central directory");
  return count;
}

bool is_folder_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// One piece of an entry's data: bytes while `status` is ARCHIVE_OK, then
// ARCHIVE_EOF, or a libarchive failure status with its text.
struct Piece {
  std::span<const char> bytes;
  int status = ARCHIVE_OK;
  std::string error;
};

// An entry's data, one piece at a time from libarchive's fixed decompression
// buffer (a pointer into it, no copy). ZIP data has no holes, so the pieces
// follow each other. A symbolic-link entry's data is its target text, which
// libarchive keeps in the header.
class EntryData {
 public:
  EntryData(archive* reader, archive_entry* entry) : reader_(reader) {
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      link_target_ = target != nullptr ? target : "";
    } else if (archive_entry_size_is_set(entry)) {
      declared_ = declared_size(entry);
    }
  }

  // Bytes beyond what the header declared: the entry is damaged or crafted
  // to unpack to more than it admits.
  bool beyond_declared(std::uint64_t written) const { return declared_ && written > *declared_; }

  Piece next() {
    if (link_target_) {
      if (link_target_done_ || link_target_->empty()) return {{}, ARCHIVE_EOF, {}};
      link_target_done_ = true;
      return {std::span<const char>(*link_target_), ARCHIVE_OK, {}};
    }
    const void* bytes = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader_, &bytes, &size, &offset);
    if (status == ARCHIVE_EOF) return {{}, ARCHIVE_EOF, {}};
    if (status != ARCHIVE_OK) return {{}, status, reader_error(reader_)};
    return {std::span<const char>(static_cast<const char*>(bytes), size), ARCHIVE_OK, {}};
  }

 private:
  archive* reader_;
  std::optional<std::string> link_target_;
  bool link_target_done_ = false;
  std::optional<std::uint64_t> declared_;
};

class Extraction {
 public:
  Extraction(archive* reader, const fs::path& destination, const fs::path& shown_as)
      : reader_(reader), destination_(destination), shown_as_(shown_as) {}

  Result<void> entry(size_t index) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader_, &entry);
    if (status == ARCHIVE_EOF) return entry_failure(index, "the archive ends before this entry");
    if (status != ARCHIVE_OK) return entry_failure(index, reader_error(reader_));
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return entry_failure(index, "the entry has no name");
    const std::string_view name = raw_name;
    const fs::path output = shown_as_ / fs::path(std::string(name));

    if (is_folder_name(name)) {
      if (!is_safe_entry_name(name)) return invalid_path(index);
      return make_folder(output, name);
    }
    // libarchive reports an encrypted entry or an unsupported compression
    // method only when the data is first read, so opening a file entry
    // includes that read; it fails with ARCHIVE_FAILED, a status meaning the
    // entry cannot be read at all. Damaged data fails with another status and
    // is reported once the file exists, as a failed write.
    EntryData data(reader_, entry);
    Piece first = data.next();
    if (first.status == ARCHIVE_FAILED) return entry_failure(index, first.error);
    if (!is_safe_entry_name(name)) return invalid_path(index);
    return write_file(output, name, data, std::move(first));
  }

 private:
  static Result<void> entry_failure(size_t index, std::string_view error) {
    return fail(fmt::format("Failed to read archive entry {}: {}", index, error));
  }
  static Result<void> invalid_path(size_t index) {
    return fail(fmt::format("Invalid path in archive entry {}", index));
  }

  Result<void> make_folder(const fs::path& output, std::string_view name) {
    const auto parts = split_components(name);
    if (auto folder = open_folders(destination_, parts); !folder)
      return fail(fmt::format("Failed to create directory {}: {}", path_text(output), folder.error()));
    return {};
  }

  Result<void> write_file(const fs::path& output, std::string_view name, EntryData& data, Piece piece) {
    auto parts = split_components(name);
    // An empty name stands for the destination itself, which is no file.
    const std::string file_name = parts.back().empty() ? "." : std::string(parts.back());
    parts.pop_back();
    auto folder = open_folders(destination_, parts);
    if (!folder) {
      return fail(
          fmt::format("Failed to create parent directory {}: {}", path_text(output.parent_path()), folder.error()));
    }
    auto file = create_regular_file(folder->get(), file_name);
    if (!file) return fail(fmt::format("Failed to create file {}: {}", path_text(output), file.error()));

    const auto write_failure = [&](std::string_view error) {
      return fail(fmt::format("Failed to write file {}: {}", path_text(output), error));
    };
    std::uint64_t size = 0;
    for (; piece.status == ARCHIVE_OK; piece = data.next()) {
      size += piece.bytes.size();
      unpacked_ += piece.bytes.size();
      if (data.beyond_declared(size)) return write_failure("the entry unpacks to more bytes than its header declares");
      if (unpacked_ > kMaxUnpackedBytes)
        return write_failure(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
      if (auto written = write_all(file->get(), piece.bytes); !written) return write_failure(written.error());
    }
    if (piece.status != ARCHIVE_EOF) return write_failure(piece.error);
    if (const int error = file->close(); error != 0) return write_failure(os_error(error));
    return {};
  }

  archive* reader_;
  const fs::path& destination_;
  const fs::path& shown_as_;
  std::uint64_t unpacked_ = 0;
};

Result<void> logged_failure(std::string message) {
  logging::error(logging::targets::installer, "{}", message);
  return fail(std::move(message));
}

}  // namespace

bool is_safe_entry_name(std::string_view name) { return stays_inside(name); }

Result<void> extract_zip(const fs::path& archive_path, const fs::path& destination, const fs::path& shown_as) {
  // Entry names become file names, so they are read as UTF-8.
  const ScopedUtf8Locale utf8_entry_names;
  UniqueFd archive_file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive_file) return logged_failure(fmt::format("Failed to open ZXP file: {}", os_error(errno)));

  const auto count = count_entries(archive_file.get());
  if (!count) return logged_failure(fmt::format("Failed to read ZXP archive: {}", count.error()));
  logging::info(logging::targets::installer, "ZXP archive contains {} entries", *count);
  if (*count == 0) return {};

  const auto reader = open_reader(archive_file.get());
  if (!reader) return logged_failure(fmt::format("Failed to read ZXP archive: {}", reader.error()));
  Extraction extraction(reader->get(), destination, shown_as.empty() ? destination : shown_as);
  for (size_t index = 0; index < *count; ++index) {
    if (auto extracted = extraction.entry(index); !extracted) return extracted;
  }
  return {};
}

}  // namespace foldmix::installer
