#include "diagnostics/zip_writer.hpp"

#include "common/utf8_locale.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <system_error>

namespace foldmix::diagnostics {
namespace {

struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// The library's message, with the operating system's reason when it has one
// and the message does not already say it ("Write error: No space left on
// device").
std::string message_of(archive* writer) {
  const char* text = archive_error_string(writer);
  std::string message = text != nullptr ? text : "unknown error";
  const int code = archive_errno(writer);
  if (code > 0) {
    const std::string reason = std::generic_category().message(code);
    if (message.find(reason) == std::string::npos) message += ": " + reason;
  }
  return message;
}

}  // namespace

void ZipWriter::Free::operator()(archive* writer) const { archive_write_free(writer); }

std::string ZipWriter::error() const { return message_of(writer_.get()); }

Result<ZipWriter> ZipWriter::begin(int fd, std::time_t entry_time) {
  std::unique_ptr<archive, Free> writer(archive_write_new());
  if (!writer) return fail("Cannot allocate memory");
  // No padding after the end record: the file is exactly the archive.
  if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(writer.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK)
    return fail(message_of(writer.get()));
  return ZipWriter(std::move(writer), entry_time);
}

Result<void> ZipWriter::start_entry(std::string_view name, std::int64_t size) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry) return fail("Cannot allocate memory");
  ScopedUtf8Locale utf8;
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  // The writer records a mode for every entry; this is the ordinary one.
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), size);
  archive_entry_set_mtime(entry.get(), entry_time_, 0);
  // A warning still wrote the header; anything worse did not.
  if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return fail(error());
  return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const la_ssize_t written = archive_write_data(writer_.get(), bytes.data(), bytes.size());
    if (written <= 0) return fail(error());
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> ZipWriter::finish() {
  if (archive_write_close(writer_.get()) != ARCHIVE_OK) return fail(error());
  return {};
}

}  // namespace foldmix::diagnostics
