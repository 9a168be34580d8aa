/*
 * Gathers the files of an extension as pairs of path and bytes, from a folder on disk or from a
 * ZIP package. Both readers pass over folders and the paths that made_anew names, load the other
 * files whole into memory under one size limit, and sort the result by path. The first problem
 * ends the read with an error, so a caller gets the complete set or nothing.
 */
#include "extension-signer/package_entries.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "package_signature/package_signature.hpp"
#include "platform/archive_reader.hpp"

namespace foldmix::extension_signer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::size_t kReadBlockBytes = 64 * 1024;
// Reads ZIP through its central directory, which needs a file that can seek; no other format is
// enabled.
constexpr platform::ReaderSupport kZip[] = {archive_read_support_format_zip_seekable};

// Compares the whole path, so a file named mimetype in a subfolder is still kept.
bool made_anew(std::string_view path) { return path == kMimetypePath || path == package_signature::kSignatureFile; }

void sort_by_path(std::vector<PackageEntry>& entries) { std::ranges::sort(entries, {}, &PackageEntry::path); }

Result<std::string> read_entry_data(archive* reader, const std::string& path) {
  std::string bytes;
  char block[kReadBlockBytes];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, block, sizeof block);
    if (got == 0) return bytes;
    if (got < 0) return fail(fmt::format("{}: {}", path, platform::archive_error_text(reader)));
    // Checked before the append, so bytes never grows past the limit; a file of exactly 256 MiB
    // passes.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) return fail(path + ": larger than 256 MiB");
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::vector<PackageEntry>> read_extension_folder(const fs::path& folder) {
  std::vector<PackageEntry> entries;
  std::error_code error;
  // A failed open or step sets error and ends the loop just as the last file does, so error has to
  // be tested again after it.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().lexically_relative(folder).generic_string();
    // Does not follow links, so a link is seen as itself and refused below, even one named
    // mimetype.
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return fail(path + ": not a regular file");
    if (made_anew(path)) continue;
    auto bytes = read_small_file(it->path(), {.max_bytes = kMaxFileBytes, .too_large = "larger than 256 MiB"});
    if (!bytes) return fail(fmt::format("{}: {}", path, bytes.error()));
    entries.push_back({path, std::move(*bytes)});
  }
  if (error) return fail(fmt::format("{}: {}", path_text(folder), error.message()));
  sort_by_path(entries);
  return entries;
}

Result<std::vector<PackageEntry>> read_package(const fs::path& package) {
  auto file = open_regular_file(package);
  if (!file) return fail(fmt::format("{}: {}", path_text(package), file.error()));
  // The reader works on the descriptor that file owns, so file has to outlive it.
  auto reader = platform::open_archive_reader(file->fd.get(), kReadBlockBytes, {.support = kZip});
  if (!reader) return fail(fmt::format("{}: {}", path_text(package), reader.error()));
  std::vector<PackageEntry> entries;
  archive_entry* entry = nullptr;
  for (int status; (status = archive_read_next_header(reader->get(), &entry)) != ARCHIVE_EOF;) {
    // Warnings pass, since libarchive can still go on with the entry after one; its failure codes
    // are lower.
    if (status < ARCHIVE_WARN)
      return fail(fmt::format("{}: {}", path_text(package), platform::archive_error_text(reader->get())));
    const char* name = archive_entry_pathname_utf8(entry);
    const std::string path = name != nullptr ? name : "";
    if (archive_entry_filetype(entry) == AE_IFDIR || path.ends_with('/') || made_anew(path)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) return fail(path + ": not a regular file");
    auto bytes = read_entry_data(reader->get(), path);
    if (!bytes) return fail(bytes.error());
    entries.push_back({path, std::move(*bytes)});
  }
  sort_by_path(entries);
  return entries;
}

}  // namespace foldmix::extension_signer
