/*
 * Builds the ZIP entirely in memory: the folder is walked and sorted, each file is read whole, the
 * manifest gets its version replaced, and libarchive hands the packed bytes to a callback that
 * appends them to one string. Failures surface as exceptions, and the deleters release the
 * libarchive objects on the way out.
 */
#include "zxp_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

namespace foldmix::vendor {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Returning the full size tells libarchive that the whole block was taken; a smaller count would
// make it offer the rest again.
la_ssize_t append_to_string(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Warnings are negative too, so they throw just as fatal errors do.
void check(archive* a, int status, const char* what) {
  if (status < ARCHIVE_OK) {
    const char* why = archive_error_string(a);
    throw std::runtime_error(std::string(what) + ": " + (why ? why : "libarchive error"));
  }
}

}  // namespace

std::string with_bundle_version(std::string_view manifest, std::string_view version) {
  // Group 1 keeps the name and the spacing around the equals sign, group 2 the quote character,
  // which must also close the value. With version 2.1.0, ExtensionBundleVersion='1.0' becomes
  // ExtensionBundleVersion='2.1.0'. Only the first match is replaced.
  static const std::regex attribute(R"re((\bExtensionBundleVersion\s*=\s*)(["'])[^"']*\2)re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(manifest.begin(), manifest.end(), match, attribute))
    throw std::runtime_error("the manifest has no ExtensionBundleVersion attribute");
  std::string out(manifest.begin(), match[0].first);
  out += match[1].str();
  out += match[2].str();
  out += version;
  out += match[2].str();
  out.append(match[0].second, manifest.end());
  return out;
}

std::string build_zxp(const fs::path& extension_dir, std::string_view version) {
  if (!fs::is_regular_file(extension_dir / kManifestPath))
    throw std::runtime_error(extension_dir.string() + " has no " + std::string(kManifestPath));

  std::vector<fs::path> paths;
  for (const auto& item : fs::recursive_directory_iterator(extension_dir))
    if (item.is_directory() || item.is_regular_file()) paths.push_back(item.path());
  // Directory iteration has no set order; sorting fixes it and puts a folder ahead of what it
  // holds.
  std::ranges::sort(paths);

  // Declared before the writer so that it is destroyed after it: freeing an unclosed archive can
  // still write here.
  std::string zip;
  std::unique_ptr<archive, ArchiveDeleter> writer(archive_write_new());
  archive* a = writer.get();
  check(a, archive_write_set_format_zip(a), "zip format");
  check(a, archive_write_zip_set_compression_deflate(a), "deflate");
  // No padding after the central directory.
  check(a, archive_write_set_bytes_in_last_block(a, 1), "block size");
  check(a, archive_write_open(a, &zip, nullptr, append_to_string, nullptr), "opening the archive");

  for (const fs::path& path : paths) {
    const std::string name = path.lexically_relative(extension_dir).generic_string();
    const bool directory = fs::is_directory(path);
    std::string data;
    if (!directory) data = read_file(path);
    // Must come before the size is set below, as the new version may differ in length.
    if (name == kManifestPath) data = with_bundle_version(data, version);

    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), directory ? (name + "/").c_str() : name.c_str());
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    check(a, archive_write_header(a, entry.get()), "writing an entry header");
    if (!data.empty() && archive_write_data(a, data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
      check(a, ARCHIVE_FATAL, "writing entry data");
  }
  // Closing writes the central directory, so the string is no complete ZIP until then.
  check(a, archive_write_close(a), "closing the archive");
  return zip;
}

}  // namespace foldmix::vendor
