/*
 * Copies a package from an already opened file into a folder and pairs the copy with its source
 * name and detached signature. open_package_file comes first; the bytes then come from that
 * descriptor, and the path serves for messages and for finding the signature.
 */
#include "installer/package_copy.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;

}  // namespace

Result<RegularFile> open_package_file(const fs::path& package) {
  auto file = open_regular_file(package, {.links = Links::refuse});
  if (!file) return fail(fmt::format("Failed to open ZXP file {}: {}", path_text(package), file.error()));
  return file;
}

Result<fs::path> copy_package_file(const RegularFile& file, const fs::path& package, const fs::path& folder) {
  const fs::path copy = folder / kPackageCopyName;
  // O_EXCL makes this fail when anything already stands at the name, so an existing file is never
  // overwritten.
  UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(fmt::format("Failed to write temp file: {}", os_error(errno)));
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunkBytes);
  for (;;) {
    auto got = read_some(file.fd.get(), buffer.get(), kCopyChunkBytes);
    if (!got) return fail(fmt::format("Failed to read ZXP file {}: {}", path_text(package), got.error()));
    if (auto written = write_all(out.get(), {buffer.get(), *got}); !written)
      return fail(fmt::format("Failed to write temp file: {}", written.error()));
    // A chunk that is not full marks the end, so read_some must fill the buffer until the file
    // ends. A file of exactly 1 MiB takes a second read of 0 bytes.
    if (*got < kCopyChunkBytes) break;
  }
  // Closed by hand because a write error may show up only here, and the destructor could not
  // report it.
  if (const int error = out.close(); error != 0) return fail(fmt::format("Failed to write temp file: {}", os_error(error)));
  return copy;
}

Result<IncomingPackage> copy_incoming_package(const RegularFile& file, const fs::path& package, const fs::path& folder,
                                              const PackagePins& pins) {
  auto copy = copy_package_file(file, package, folder);
  if (!copy) return fail(copy.error());
  // A signature that could not be read does not fail the copy: the result is stored, error
  // included, for whoever checks the package.
  return IncomingPackage{*copy, path_text(package),
                         pins.pin_minisign() ? read_detached_signature(package) : fail("none was looked for")};
}

}  // namespace foldmix::installer
