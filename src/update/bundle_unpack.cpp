/*
 * Unpacks an update archive into the staging folder and checks that the result is a bundle.
 * unpack_bundle reads one header at a time and hands each entry to an Unpacker, which vets its
 * name and type before creating anything. The archive's top folder is renamed on the way, and its
 * original name is returned for use in messages. The first bad entry ends the work, and what was
 * written so far is left for the owner of the staging folder to remove.
 */
#include "update/bundle_unpack.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8_locale.hpp"
#include "platform/archive_reader.hpp"
#include "update/bundle.hpp"
#include "update/bundle_layout.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace foldmix::update {
namespace {

constexpr size_t kReadBlockSize = 64 * 1024;
// Names stay well below PATH_MAX once joined to the staging folder's path, so
// the tree can always be removed again by path.
constexpr size_t kMaxNameBytes = 1024;
constexpr FolderMode kFolderMode{.mode = 0755, .exact = true};

// Only the gzip filter and the tar format are enabled, so other kinds of archive are not decoded.
constexpr platform::ReaderSupport kTarGzip[] = {archive_read_support_filter_gzip, archive_read_support_format_tar};

Error unpack_failure(std::string_view detail) { return fail(fmt::format("Failed to unpack the update: {}", detail)); }
Error not_a_bundle(std::string_view detail) {
  return fail(fmt::format("The update archive is not a bundle: {}", detail));
}
Error refused_entry(std::string_view what, std::string_view name) {
  return fail(fmt::format("The update archive has {}: {}", what, shown_entry_name(name)));
}

Result<void> pwrite_all(int fd, const char* bytes, size_t size, off_t offset) {
  // A write may be short: if 4 of 10 bytes at offset 100 are written, the loop goes on with 6
  // bytes at offset 104. An interrupted call is repeated unchanged.
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return {};
}

// Creates the entries of one archive below the staging folder. It borrows the reader, the staging
// descriptor and the new name, which must all outlive it, and remembers the top folder so that
// entries can be compared with it.
class Unpacker {
 public:
  Unpacker(archive* reader, int staging, std::string_view new_name)
      : reader_(reader), staging_(staging), new_name_(new_name) {}

  Result<void> entry(archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return unpack_failure("an entry has no name");
    const std::string_view name = raw_name;
    if (name.size() > kMaxNameBytes)
      return fail(fmt::format("The update archive has an entry whose name is longer than {} bytes", kMaxNameBytes));
    // Splits the name into parts and rejects one that leads out of the archive's folder. The parts
    // are views into the entry's name, so they hold only while this entry is current.
    auto parts = normalized_components(name);
    if (!parts) return refused_entry("an entry that leaves its folder", name);

    const auto type = archive_entry_filetype(entry);
    // A hard link in a tar has the type of what it links to, so it is
    // recognised by its link name.
    if (archive_entry_hardlink(entry) != nullptr) return refused_entry("a hard link, which is not accepted", name);
    // Devices, pipes and the like have no place in a bundle.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refused_entry("an entry that is neither a file, a folder nor a link", name);
    if (parts->empty()) {
      if (type == AE_IFDIR) return {};  // "./": the archive's own top
      return refused_entry("an entry that leaves its folder", name);
    }
    // Has to come before the first part is replaced, as afterwards every entry would seem to have
    // the same top. With the new name "new", "app-2/bin/tool" is then created as "new/bin/tool".
    if (auto top = check_top(*parts, type == AE_IFDIR); !top) return top;

    (*parts)[0] = new_name_;
    switch (type) {
      case AE_IFDIR:
        return make_folder(*parts, name);
      case AE_IFLNK:
        return make_link(*parts, name, archive_entry_symlink(entry));
      default:
        return make_file(*parts, name, entry);
    }
  }

  // Empty as long as no entry other than the archive's own "./" has been accepted for checking.
  const std::optional<std::string>& top() const { return top_; }

 private:
  Result<void> check_top(std::span<const std::string_view> parts, bool is_folder) {
    // The first entry sets the name for all that follow. It is copied because the next header
    // replaces the text that the parts point into.
    if (!top_) top_ = std::string(parts[0]);
    if (*top_ != parts[0]) {
      return not_a_bundle(fmt::format("it holds more than one entry at its top ({} and {})", shown_entry_name(*top_),
                                      shown_entry_name(parts[0])));
    }
    // A file or link alone at the top would take the place of the bundle folder itself.
    if (parts.size() == 1 && !is_folder)
      return not_a_bundle(fmt::format("{} at its top is not a folder", shown_entry_name(parts[0])));
    return {};
  }

  Result<UniqueFd> open_parent(std::span<const std::string_view> parts, std::string_view name) {
    // Leaves out the last part: for new/bin/tool it opens new/bin. make_folder creates folders
    // with the same call, so a file does not depend on an earlier entry for its folder.
    auto folder = open_folder_chain(staging_, parts.first(parts.size() - 1), kFolderMode);
    if (!folder) return unpack_failure(fmt::format("{}: {}", shown_entry_name(name), folder.error()));
    return folder;
  }

  Result<void> make_folder(std::span<const std::string_view> parts, std::string_view name) {
    if (auto folder = open_folder_chain(staging_, parts, kFolderMode); !folder)
      return unpack_failure(fmt::format("{}: {}", shown_entry_name(name), folder.error()));
    return {};
  }

  Result<void> make_link(std::span<const std::string_view> parts, std::string_view name, const char* target) {
    // The target is judged before the link exists, so later entries cannot be led outside through
    // it.
    if (target == nullptr || !link_stays_inside(parts, target))
      return refused_entry("a link that leaves its folder", name);
    auto folder = open_parent(parts, name);
    if (!folder) return fail(folder.error());
    const std::string link_name(parts.back());
    // symlinkat does not replace an existing name, so a second entry with the same path ends the
    // unpacking.
    if (::symlinkat(target, folder->get(), link_name.c_str()) != 0)
      return unpack_failure(fmt::format("{}: {}", shown_entry_name(name), os_error(errno)));
    return {};
  }

  Result<void> make_file(std::span<const std::string_view> parts, std::string_view name, archive_entry* entry) {
    auto folder = open_parent(parts, name);
    if (!folder) return fail(folder.error());
    // Only the question whether anyone may execute the file is taken from the archive: 0700
    // becomes 0755 and 0640 becomes 0644. Special bits such as setuid are dropped.
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    auto file = create_regular_file(folder->get(), std::string(parts.back()), mode);
    const auto failure = [&](std::string_view error) {
      return unpack_failure(fmt::format("{}: {}", shown_entry_name(name), error));
    };
    if (!file) return failure(file.error());
    // Blocks come with their offsets; a sparse entry skips its holes.
    for (;;) {
      const void* bytes = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &bytes, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      // Warnings count as failures too, so data the library has doubts about is not kept.
      if (status != ARCHIVE_OK) return failure(platform::archive_error_text(reader_));
      if (auto written = pwrite_all(file->get(), static_cast<const char*>(bytes), size, offset); !written)
        return failure(written.error());
    }
    // A hole at the end of a sparse file has no data block. If 10 bytes were written and the entry
    // declares 4096, this extends the file to its full size.
    if (archive_entry_size_is_set(entry) != 0 && ::ftruncate(file->get(), archive_entry_size(entry)) != 0)
      return failure(os_error(errno));
    // A write error may surface only on closing, so the file does not count as unpacked before
    // that has worked.
    if (const int error = file->close(); error != 0) return failure(os_error(error));
    return {};
  }

  archive* reader_;
  int staging_;
  std::string_view new_name_;
  std::optional<std::string> top_;
};

}  // namespace

std::string shown_entry_name(std::string_view name) {
  std::string shown = lossy_utf8(name);
  for (char& c : shown) {
    // Control characters such as a newline would break up a log line or message. The cast keeps
    // the bytes of multi-byte characters, which are negative where char is signed, from being
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

bool link_stays_inside(std::span<const std::string_view> link_components, std::string_view target) {
  // An absolute target ignores the link's folder altogether. Fewer than two parts would make the
  // link the top entry itself, with no folder of the bundle around it.
  if (target.empty() || target.starts_with('/') || link_components.size() < 2) return false;
  // Every folder above the link was made by the unpacking, so it is a real
  // folder and leading ".." parts climb exactly as written. After the first
  // other part a ".." could climb out of a folder some other link leads
  // to, so it is refused there.
  size_t climbs = 0;
  bool descended = false;
  for (std::string_view part : split_components(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      descended = true;
    } else if (descended) {
      // So "lib/../x" is refused even where it would end up inside, while "../lib/x" can pass.
      return false;
    } else {
      ++climbs;
    }
  }
  // The link's folder is link_components.size() - 2 levels below the top.
  return climbs <= link_components.size() - 2;
}

Result<std::string> unpack_bundle(int archive_fd, int staging_fd, std::string_view new_name) {
  // Entry names become file names, so they are read as UTF-8.
  const ScopedUtf8Locale utf8_entry_names;
  auto reader = platform::open_archive_reader(archive_fd, kReadBlockSize, {.support = kTarGzip});
  if (!reader) return unpack_failure(reader.error());
  Unpacker unpacker(reader->get(), staging_fd, new_name);
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Stricter than the library demands: a header read with a mere warning is refused as well.
    if (status != ARCHIVE_OK) return unpack_failure(platform::archive_error_text(reader->get()));
    // The filter is known once the first header has been read. The test is needed because the
    // library can also read a tar that is not compressed at all.
    if (first && archive_filter_code(reader->get(), 0) != ARCHIVE_FILTER_GZIP)
      return unpack_failure("the archive is not gzip-compressed");
    if (auto made = unpacker.entry(entry); !made) return fail(made.error());
  }
  // Reached with no top when the archive has no entries or only "./".
  if (!unpacker.top()) return not_a_bundle("it is empty");
  return *unpacker.top();
}

// `new_name` is the folder's name on disk, while `shown_name` is the one it had in the archive,
// which is what the messages quote.
Result<void> check_unpacked_bundle(int staging_fd, std::string_view new_name, std::string_view shown_name) {
  const std::string folder_name(new_name);
  const std::string shown = shown_entry_name(shown_name);
  // O_NOFOLLOW and O_DIRECTORY make the open fail unless the name is a real folder.
  UniqueFd folder(::openat(staging_fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return not_a_bundle(fmt::format("{}: {}", shown, os_error(errno)));
  switch (const LayoutProblem problem = check_layout(folder.get())) {
    case LayoutProblem::none:
      return {};
    case LayoutProblem::no_marker:
      return not_a_bundle(fmt::format("{}/{} is missing", shown, kBundleMarker));
    case LayoutProblem::no_program:
      return not_a_bundle(fmt::format("{}/bin/{} is missing or not a program", shown, kProgramName));
    default:
      // The remaining problems have ready-made texts that follow on from the folder's name, as in
      // "app-2 holds other programs".
      return not_a_bundle(fmt::format("{} {}", shown, layout_problem_text(problem)));
  }
}

}  // namespace foldmix::update
