#include "zip/reader.hpp"

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "zip/extract_plan.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace foldmix::zip {

constexpr std::size_t kReadBlockSize = 64 * 1024;

// What libarchive reads through: the shared descriptor and this reader's
// own position in it.
struct Reader::Source {
  int fd = -1;
  la_int64_t size = 0;
  la_int64_t position = 0;
  std::vector<char> block = std::vector<char>(kReadBlockSize);

  static la_ssize_t read(archive* reader, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    for (;;) {
      const ssize_t got = ::pread(source->fd, source->block.data(), source->block.size(), source->position);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        archive_set_error(reader, errno, "%s", os_error(errno).c_str());
        return ARCHIVE_FATAL;
      }
      source->position += got;
      *buffer = source->block.data();
      return got;
    }
  }

  // Like a skip with lseek: it may go past the end, where reads find nothing.
  static la_int64_t skip(archive*, void* data, la_int64_t request) {
    static_cast<Source*>(data)->position += request;
    return request;
  }

  static la_int64_t seek(archive* reader, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->size;
    if (base + offset < 0) {
      archive_set_error(reader, EINVAL, "%s", os_error(EINVAL).c_str());
      return ARCHIVE_FATAL;
    }
    source->position = base + offset;
    return source->position;
  }
};

Reader::Reader(std::unique_ptr<Source> source, platform::ArchiveReader reader)
    : source_(std::move(source)), reader_(std::move(reader)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

namespace {

// Without the line break some of libarchive's texts end in.
std::string without_line_end(std::string_view text) { return std::string(trim_blanks_end(text, "\n ")); }

constexpr platform::ReaderSupport kSeekableZip[] = {archive_read_support_format_zip_seekable};

// libarchive asks for an encrypted entry's passphrase only when it decrypts
// the entry's data, and it hands some entries out without decrypting any: a
// link's target text as it is stored, or an entry with nothing stored. So
// every encrypted entry but a folder is refused at its header, in
// libarchive's words for the encrypted entries it refuses itself.
constexpr const char* kEncryptedEntry = "Passphrase required for this entry";
// The error number libarchive gives a failure of its own, no system error.
constexpr int kNoSystemError = -1;

bool holds_encrypted_data(archive_entry* entry) {
  if (archive_entry_is_encrypted(entry) == 0) return false;
  const char* name = archive_entry_pathname(entry);
  return name == nullptr || !is_folder_entry_name(name);
}

}  // namespace

std::string reader_error(archive* reader) { return without_line_end(platform::archive_error_text(reader)); }

// Only the seekable ZIP format is enabled, so the entries are the central
// directory's rather than whatever local headers a scan of the file finds.
// Mac extensions (on by default on macOS) would fold "__MACOSX/" entries into
// metadata instead of listing them as entries.
Result<Reader> Reader::open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error(errno));
  auto source = std::make_unique<Source>();
  source->fd = fd;
  source->size = info.st_size;
  const auto set_source = [data = source.get()](archive* r) {
    const bool set = archive_read_set_callback_data(r, data) == ARCHIVE_OK &&
                     archive_read_set_read_callback(r, &Source::read) == ARCHIVE_OK &&
                     archive_read_set_skip_callback(r, &Source::skip) == ARCHIVE_OK &&
                     archive_read_set_seek_callback(r, &Source::seek) == ARCHIVE_OK;
    return set ? ARCHIVE_OK : ARCHIVE_FATAL;
  };
  auto reader = platform::open_archive_reader(set_source, {.support = kSeekableZip, .options = "zip:!mac-ext"});
  if (!reader) return fail(without_line_end(reader.error()));
  return Reader(std::move(source), std::move(*reader));
}

int Reader::next_header(archive_entry** entry) {
  const int status = archive_read_next_header(reader_.get(), entry);
  if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) return status;
  ++headers_read_;
  if (status == ARCHIVE_OK && holds_encrypted_data(*entry)) {
    archive_set_error(reader_.get(), kNoSystemError, "%s", kEncryptedEntry);
    return ARCHIVE_FAILED;
  }
  return status;
}

std::optional<std::uint64_t> declared_size(archive_entry* entry) {
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

EntryPieces::EntryPieces(archive* reader, archive_entry* entry) : reader_(reader) {
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    link_target_ = target != nullptr ? target : "";
  } else {
    declared_ = declared_size(entry);
  }
}

Piece EntryPieces::next() {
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

}  // namespace foldmix::zip
