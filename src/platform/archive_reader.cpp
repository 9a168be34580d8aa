#include "platform/archive_reader.hpp"

#include "common/unique_fd.hpp"

#include <archive.h>

#include <cerrno>

namespace foldmix::platform {
namespace {

// A new reader with `formats` set up and `open` applied, or libarchive's
// text for the first step that failed.
template <class Open>
Result<ArchiveReader> make_reader(const ArchiveFormats& formats, Open&& open) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail(os_error(ENOMEM));
  archive* r = reader.get();
  for (const ReaderSupport support : formats.support) {
    if (support(r) != ARCHIVE_OK) return fail(archive_error_text(r));
  }
  if (formats.options != nullptr && archive_read_set_options(r, formats.options) != ARCHIVE_OK)
    return fail(archive_error_text(r));
  if (open(r) != ARCHIVE_OK) return fail(archive_error_text(r));
  return reader;
}

}  // namespace

void ArchiveReaderFree::operator()(archive* reader) const { archive_read_free(reader); }

Result<ArchiveReader> open_archive_reader(int fd, std::size_t block_size, const ArchiveFormats& formats) {
  return make_reader(formats, [&](archive* r) { return archive_read_open_fd(r, fd, block_size); });
}

Result<ArchiveReader> open_archive_reader(const std::function<int(archive*)>& set_source,
                                          const ArchiveFormats& formats) {
  return make_reader(formats, [&](archive* r) {
    const int status = set_source(r);
    return status == ARCHIVE_OK ? archive_read_open1(r) : status;
  });
}

std::string archive_error_text(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown error";
}

}  // namespace foldmix::platform
