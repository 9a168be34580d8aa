// Holds the parallel extraction to a reference that libarchive reads alone:
// for every input, extract_zip on several threads and the reference below
// either both fail or leave the same tree (the same relative names, the same
// kinds, the same bytes).
//
// The reference reads the entries with libarchive's ZIP reader, one after the
// other on this thread, straight from the file through libarchive's own
// descriptor source, and keeps the installer's documented rules on top of
// what libarchive accepts: the package limits, safe names only, a name ending
// in a slash or a backslash is a folder, a symbolic link becomes a file
// holding its target text, no encrypted data, no entry unpacking to more
// bytes than its header declares, no two spellings of one path that a macOS
// volume takes as one. The tree it makes is kept in memory and built the way
// the disk would take the same names (see ReferenceTree).

#include "common/safe_tree.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8_locale.hpp"
#include "platform/archive_reader.hpp"
#include "zip/extract.hpp"
#include "zip/name_key.hpp"
#include "zip_fuzzing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using foldmix::fail;
using foldmix::Result;
using foldmix::UniqueFd;

namespace {

// Every file written is capped at this size (RLIMIT_FSIZE), so that a few
// bytes which inflate to gigabytes fail with EFBIG instead of filling the
// disk; the reference refuses a file beyond it in the same way.
constexpr rlim_t kMaxFileSize = 2 << 20;
// Inputs with more entries are left out, so that the two trees held in
// memory stay below kMaxEntries * kMaxFileSize each.
constexpr std::size_t kMaxEntries = 64;
constexpr std::size_t kReadBlockSize = 64 * 1024;

// The installer's extraction as the install calls it on a machine with
// several processors.
constexpr unsigned kThreads = foldmix::zip::kMaxExtractThreads;

// --- scratch ---------------------------------------------------------------

// root/archive.zip is the input, root/dest the destination.
struct Scratch {
  fs::path root;
  fs::path archive;
  fs::path dest;
};

Scratch make_scratch() {
  const fs::path& root = foldmix::fuzzing::scratch_root("extract-zip-differential-");
  return {root, root / "archive.zip", root / "dest"};
}

const Scratch& scratch() {
  static const Scratch instance = make_scratch();
  return instance;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "extract_zip_differential_fuzzer: %s\n", what.c_str());
  std::abort();
}

// --- trees -----------------------------------------------------------------

enum class Kind { folder, file, other };

struct Node {
  Kind kind = Kind::folder;
  std::string bytes;  // a file's
  bool operator==(const Node&) const = default;
};

// Each path below the destination, its parts joined by slashes.
using Tree = std::map<std::string, Node>;

std::string child_path(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

std::string read_all(int fd) {
  std::string bytes;
  char block[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) finding("an extracted file cannot be read: " + foldmix::os_error(errno));
    if (got == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

// What the extraction left in the open folder `folder`, read through
// descriptors (a deep tree's paths may pass PATH_MAX) without following any
// link: a link or special file is listed as "other", which the reference
// never makes.
void read_tree(int folder, const std::string& prefix, Tree& tree) {
  const auto names = foldmix::names_in(folder, ".");
  if (!names) finding("an extracted folder cannot be listed: " + prefix);
  for (const std::string& name : *names) {
    const std::string path = child_path(prefix, name);
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) finding("cannot stat " + path);
    if (S_ISDIR(info.st_mode)) {
      tree[path] = {Kind::folder, {}};
      const UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) finding("cannot open " + path);
      read_tree(sub.get(), path, tree);
    } else if (S_ISREG(info.st_mode)) {
      const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!file) finding("cannot open " + path);
      tree[path] = {Kind::file, read_all(file.get())};
    } else {
      tree[path] = {Kind::other, {}};
    }
  }
}

// --- the installer's extraction ----------------------------------------------

// The error text, or the tree written.
Result<Tree> installer_extraction() {
  const Scratch& s = scratch();
  const auto extracted = foldmix::zip::extract_zip(s.archive, s.dest, {.threads = kThreads});
  if (!extracted && extracted.error().empty()) finding("a failure without a message");

  const UniqueFd root(::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) finding("the scratch folder cannot be opened");
  const auto beside = foldmix::names_in(root.get(), ".");
  for (const std::string& name : beside.value_or(std::vector<std::string>{})) {
    if (name != "archive.zip" && name != "dest") finding("written outside the destination: " + name);
  }

  Tree tree;
  if (extracted) {
    if (const UniqueFd dest(::openat(root.get(), "dest", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); dest) {
      read_tree(dest.get(), "", tree);
    }
  }
  if (::faccessat(root.get(), "dest", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto removed = foldmix::remove_tree_at(root.get(), "dest"); !removed)
      finding("the destination cannot be removed: " + removed.error());
  }
  if (!extracted) return fail(extracted.error());
  return tree;
}

// --- the reference -----------------------------------------------------------

// The tree that writing folders and files by name makes, as the disk takes
// the names: each walked one part at a time from the destination, "" and "."
// parts skipped and ".." going back to the folder before (never above the
// destination). Where the disk refuses, this fails too: a file where a folder
// is needed, a file written over a folder, a file named "", "." or "..", a
// part longer than NAME_MAX. A file written again is replaced.
class ReferenceTree {
 public:
  Result<void> make_folder(std::string_view name) {
    const auto parts = foldmix::split_components(name);
    if (auto folder = enter(parts); !folder) return fail(folder.error());
    return {};
  }

  Result<void> write_file(std::string_view name, std::string bytes) {
    auto parts = foldmix::split_components(name);
    const std::string_view file = parts.back();
    parts.pop_back();
    if (file.empty() || file == "." || file == "..") return fail("no file can have that name");
    if (file.size() > NAME_MAX) return fail("a name part is too long");
    const auto folder = enter(parts);
    if (!folder) return fail(folder.error());
    const auto at = tree_.try_emplace(child_path(*folder, file), Node{Kind::file, {}}).first;
    if (at->second.kind == Kind::folder) return fail("a folder stands where the file goes");
    at->second.bytes = std::move(bytes);
    return {};
  }

  const Tree& tree() const { return tree_; }

 private:
  // The path of the folder the parts lead to, creating the folders on the way.
  Result<std::string> enter(std::span<const std::string_view> parts) {
    std::vector<std::string> entered;
    for (const std::string_view part : parts) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (entered.empty()) return fail("the path leaves the destination");
        entered.pop_back();
        continue;
      }
      if (part.size() > NAME_MAX) return fail("a name part is too long");
      std::string path = child_path(entered.empty() ? std::string() : entered.back(), part);
      const auto at = tree_.try_emplace(path, Node{Kind::folder, {}}).first;
      if (at->second.kind != Kind::folder) return fail("a file stands where a folder is needed");
      entered.push_back(std::move(path));
    }
    return entered.empty() ? std::string() : entered.back();
  }

  Tree tree_;
};

// Each path the entries lead through, with "." and ".." resolved, by its
// parts' name_key, and the spelling that led there first: a second spelling
// of one path (two names a macOS volume takes as one) is refused.
class Spellings {
 public:
  Result<void> add(std::string_view name) {
    const auto parts = foldmix::normalized_components(name);
    if (!parts) return fail("unsafe name");
    std::string key;
    std::string spelled;
    for (const std::string_view part : *parts) {
      key += '/' + foldmix::zip::name_key(part);
      spelled += '/';
      spelled += part;
      const auto [at, added] = first_.try_emplace(key, spelled);
      if (!added && at->second != spelled) return fail("two spellings of one path");
    }
    return {};
  }

 private:
  std::map<std::string, std::string> first_;
};

// What the tools write for an archive without entries: the end record alone,
// with nothing listed and only its comment after it.
bool is_empty_archive(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kEndRecordSize = 22;
  if (bytes.size() < kEndRecordSize || std::memcmp(bytes.data(), "PK\x05\x06", 4) != 0) return false;
  const bool nothing_listed = std::all_of(bytes.begin() + 4, bytes.begin() + 20, [](std::uint8_t b) { return b == 0; });
  const std::size_t comment_size = bytes[20] | (bytes[21] << 8);
  return nothing_listed && kEndRecordSize + comment_size == bytes.size();
}

std::optional<std::uint64_t> declared_size(archive_entry* entry) {
  if (archive_entry_filetype(entry) == AE_IFLNK) return std::nullopt;
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

// The entry's data as libarchive hands it out, at the offsets it gives.
Result<std::string> read_data(archive* reader, std::optional<std::uint64_t> declared) {
  std::string bytes;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return bytes;
    if (status != ARCHIVE_OK) return fail(foldmix::platform::archive_error_text(reader));
    if (offset < 0 || static_cast<std::uint64_t>(offset) < bytes.size()) return fail("data blocks out of order");
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    if (declared && end > *declared) return fail("the entry unpacks to more bytes than its header declares");
    if (end > kMaxFileSize) return fail("the file is larger than the file size limit");
    bytes.resize(static_cast<std::size_t>(offset));
    bytes.append(static_cast<const char*>(block), size);
  }
}

bool is_folder_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

struct Totals {
  std::size_t entries = 0;
  std::uint64_t declared = 0;
};

Result<void> add_file_or_folder(archive* reader, archive_entry* entry, ReferenceTree& tree, Totals& totals) {
  const auto declared = declared_size(entry);
  totals.declared += declared.value_or(0);
  if (totals.declared > foldmix::zip::kMaxUnpackedBytes) return fail("the package declares too many bytes");
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return fail("the entry has no name");
  const std::string_view name = raw_name;
  if (!foldmix::zip::is_safe_entry_name(name)) return fail("unsafe name");
  if (is_folder_name(name)) return tree.make_folder(name);
  if (archive_entry_is_encrypted(entry)) return fail("encrypted entry");
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    return tree.write_file(name, target != nullptr ? target : "");
  }
  auto data = read_data(reader, declared);
  if (!data) return fail(data.error());
  return tree.write_file(name, std::move(*data));
}

Result<void> add_entry(archive* reader, archive_entry* entry, ReferenceTree& tree, Totals& totals,
                       Spellings& spellings) {
  if (auto added = add_file_or_folder(reader, entry, tree, totals); !added) return added;
  return spellings.add(archive_entry_pathname(entry));
}

constexpr foldmix::platform::ReaderSupport kSeekableZip[] = {archive_read_support_format_zip_seekable};

// The tree, a failure, or nothing for an input with more than kMaxEntries
// entries.
//
// libarchive's seekable ZIP reader is the one whose semantics ours must
// match: like the installer it lists the entries the central directory names,
// and finds each one's data through the directory's offset. The streaming
// reader lists whatever local headers it meets from the start of the file, a
// different set of entries wherever the two disagree (bytes before the
// archive, entries the directory leaves out or lists twice, records that
// share a header), so comparing with it would report those by design.
std::optional<Result<Tree>> reference_extraction(std::span<const std::uint8_t> input) {
  // Entry names become file names, so they are read as UTF-8.
  const foldmix::ScopedUtf8Locale utf8_entry_names;
  const UniqueFd fd(::open(scratch().archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) finding("the input cannot be opened");
  auto reader = foldmix::platform::open_archive_reader(fd.get(), kReadBlockSize,
                                                       {.support = kSeekableZip, .options = "zip:!mac-ext"});
  if (!reader) {
    if (is_empty_archive(input)) return Tree{};
    return fail(reader.error());
  }
  ReferenceTree tree;
  Totals totals;
  Spellings spellings;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail(foldmix::platform::archive_error_text(reader->get()));
    if (++totals.entries > kMaxEntries) return std::nullopt;
    if (auto added = add_entry(reader->get(), entry, tree, totals, spellings); !added) return fail(added.error());
  }
  if (totals.entries == 0 && !is_empty_archive(input)) return fail("no entries, and no empty archive");
  return tree.tree();
}

// --- the comparison ----------------------------------------------------------

std::string first_difference(const Tree& ours, const Tree& reference) {
  for (const auto& [path, node] : reference) {
    const auto found = ours.find(path);
    if (found == ours.end()) return "missing from the extraction: " + path;
    if (found->second != node) return "another kind or other bytes: " + path;
  }
  for (const auto& [path, node] : ours) {
    if (!reference.contains(path)) return "not in the reference: " + path;
  }
  return "no difference";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  foldmix::fuzzing::cap_file_size(kMaxFileSize);
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  {
    const UniqueFd out(::open(s.archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out || !foldmix::write_all(out.get(), {reinterpret_cast<const char*>(data), size}))
      finding("the input cannot be written");
  }

  const auto reference = reference_extraction({data, size});
  if (!reference) return 0;
  const auto ours = installer_extraction();
  if (ours && !*reference) finding("the extraction succeeds where the reference fails: " + reference->error());
  if (!ours && *reference) finding("the extraction fails where the reference succeeds: " + ours.error());
  if (ours && **reference != *ours) finding("other files than the reference's: " + first_difference(*ours, **reference));
  return 0;
}
