/*
 * Reads one named file entry of an open archive wholly into memory. The plan turns the name into
 * an index, a fresh reader steps through the headers to that index, and the data is gathered under
 * the caller's size limit. A name that no file entry bears is a success without a value; a failed
 * read is an error.
 */
#include "common/utf8_locale.hpp"
#include "zip/extract.hpp"
#include "zip/extract_plan.hpp"
#include "zip/reader.hpp"

#include <archive.h>

#include <fmt/format.h>

namespace foldmix::zip {
namespace {

// The index of the last file entry named `name`.
std::optional<std::size_t> last_file_named(const ExtractPlan& plan, std::string_view name) {
  // Counting down makes the last of several entries with one name win.
  for (std::size_t index = plan.entries.size(); index-- > 0;)
    if (plan.entries[index].kind != EntryKind::folder && plan.name(index) == name) return index;
  return std::nullopt;
}

// The reader, its last header read the entry's at `index`.
Result<archive_entry*> header_at(Reader& reader, std::size_t index) {
  archive_entry* entry = nullptr;
  // For index 2 this reads three headers. A failure at an earlier entry is passed over unless it
  // is fatal, but at the wanted entry even a warning fails.
  while (reader.headers_read() <= index) {
    const int status = reader.next_header(&entry);
    if (status == ARCHIVE_EOF) return fail("the archive ends before this entry");
    if (status == ARCHIVE_FATAL || (reader.headers_read() > index && status != ARCHIVE_OK)) return fail(reader.error());
  }
  return entry;
}

// The entry's bytes, up to `keep.max_bytes`, and no more than its header declares.
Result<std::string> read_capped(Reader& reader, archive_entry* header, const KeptEntry& keep) {
  EntryPieces data(reader.get(), header);
  std::string bytes;
  for (Piece piece = data.next(); piece.status != ARCHIVE_EOF; piece = data.next()) {
    if (piece.status != ARCHIVE_OK) return fail(piece.error);
    // Checked before appending, so the string never outgrows the limit: with 8 bytes held and a
    // limit of 10, a piece of 3 fails.
    if (bytes.size() + piece.bytes.size() > keep.max_bytes) return fail(std::string(keep.too_large));
    bytes.append(piece.bytes.data(), piece.bytes.size());
    if (data.declared() && bytes.size() > *data.declared())
      return fail("the entry unpacks to more bytes than its header declares");
  }
  return bytes;
}

}  // namespace

Result<std::optional<std::string>> read_entry(const Archive& archive, const KeptEntry& entry) {
  const auto index = last_file_named(archive.plan, entry.name);
  if (!index) return std::optional<std::string>();
  const auto failure = [&](std::string_view error) {
    return fail(fmt::format("Failed to read archive entry {}: {}", *index, error));
  };
  const ScopedUtf8Locale utf8_entry_names;
  auto reader = Reader::open(archive.file.get());
  if (!reader) return failure(reader.error());
  auto header = header_at(*reader, *index);
  if (!header) return failure(header.error());
  auto bytes = read_capped(*reader, *header, entry);
  if (!bytes) {
    // The size-limit error, recognised by its text, goes out as the caller worded it, without the
    // entry prefix.
    if (bytes.error() == entry.too_large) return fail(bytes.error());
    return failure(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace foldmix::zip
