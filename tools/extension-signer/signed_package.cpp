/*
 * Turns a list of files into a signed ZIP. The mimetype entry is put in front, the signature is
 * computed over that whole list in memory, and the signature file is appended before anything is
 * written with libarchive. A failure to sign therefore leaves an existing package as it was, while
 * a failure to write removes the output.
 */
#include "extension-signer/signed_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "extension-signer/package_entries.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::extension_signer {
namespace {

struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Writer = std::unique_ptr<archive, WriterFree>;

// Has to be called while the writer still exists, since libarchive keeps the message there. The
// fixed text covers a failure for which it recorded none.
Result<void> failed(archive* writer) {
  const char* text = archive_error_string(writer);
  return fail(text != nullptr ? text : "the package cannot be written");
}

Result<void> add_entry(archive* writer, const PackageEntry& file, bool stored) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry) return fail("out of memory");
  archive_entry_set_pathname_utf8(entry.get(), file.path.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.bytes.size()));
  archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
  // Set before the header is written, because the ZIP writer picks the entry's compression at that
  // point. The setting stays on the writer, so it is made again for each entry.
  const int compression =
      stored ? archive_write_zip_set_compression_store(writer) : archive_write_zip_set_compression_deflate(writer);
  if (compression != ARCHIVE_OK || archive_write_header(writer, entry.get()) != ARCHIVE_OK) return failed(writer);
  // An empty file is complete with its header. For the others, a short write counts as a failure,
  // as the header has already promised the full size.
  if (!file.bytes.empty() &&
      archive_write_data(writer, file.bytes.data(), file.bytes.size()) != static_cast<la_ssize_t>(file.bytes.size()))
    return failed(writer);
  return {};
}

Result<void> write_entries(const std::filesystem::path& package, std::span<const PackageEntry> entries) {
  Writer writer(archive_write_new());
  if (!writer || archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), package.c_str()) != ARCHIVE_OK)
    return writer ? failed(writer.get()) : fail("out of memory");
  // Entry 0 is the mimetype, the one that is stored uncompressed; the caller must keep it in
  // front.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (auto added = add_entry(writer.get(), entries[i], i == 0); !added) return added;
  // Closing writes the ZIP's central directory. Left to WriterFree, an error at this point, such
  // as a full disk, would go unnoticed.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed(writer.get());
  return {};
}

}  // namespace

Result<void> write_signed_package(const std::filesystem::path& package, std::span<const PackageEntry> files,
                                  const SigningKey& signer, const SigningOptions& options) {
  std::vector<PackageEntry> entries{{std::string(kMimetypePath), std::string(kPackageMimetype)}};
  entries.insert(entries.end(), files.begin(), files.end());
  auto signature = make_signature_file(entries, signer, options);
  if (!signature) return fail(signature.error());
  // Added after signing, since the signature file cannot contain a digest of itself.
  entries.push_back({std::string(package_signature::kSignatureFile), std::move(*signature)});

  if (auto written = write_entries(package, entries); !written) {
    // The error code form does not throw, so a failed removal cannot hide the write error that is
    // reported.
    std::error_code ignored;
    std::filesystem::remove(package, ignored);
    return fail(fmt::format("{}: {}", path_text(package), written.error()));
  }
  return {};
}

}  // namespace foldmix::extension_signer
