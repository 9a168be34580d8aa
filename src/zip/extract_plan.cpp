#include "zip/extract_plan.hpp"

#include "common/excerpt.hpp"
#include "common/safe_tree.hpp"
#include "zip/name_key.hpp"
#include "zip/reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <tuple>

namespace foldmix::zip {
namespace {

// libarchive 3.6's seekable reader does not recognise an archive that holds
// nothing but its end-of-central-directory record, which is what tools write
// for an archive without entries.
bool is_empty_zip(int fd) {
  constexpr off_t kRecordSize = 22;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < kRecordSize || info.st_size > kRecordSize + 0xFFFF) return false;
  std::array<unsigned char, kRecordSize> record{};
  if (::pread(fd, record.data(), record.size(), 0) != kRecordSize) return false;
  const bool signature = std::memcmp(record.data(), "PK\x05\x06", 4) == 0;
  // Disk numbers, entry counts, directory size and offset.
  const bool nothing_listed =
      std::all_of(record.begin() + 4, record.begin() + 20, [](unsigned char byte) { return byte == 0; });
  const off_t comment_size = record[20] | (record[21] << 8);
  return signature && nothing_listed && kRecordSize + comment_size == info.st_size;
}

void add_entry(ExtractPlan& plan, int status, archive_entry* entry) {
  PlannedEntry planned;
  planned.header_read = status == ARCHIVE_OK;
  planned.encrypted = archive_entry_is_encrypted(entry) != 0;
  const char* name = archive_entry_pathname(entry);
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    planned.kind = EntryKind::link;
  } else {
    if (const auto size = declared_size(entry)) {
      planned.size_declared = true;
      planned.declared = *size;
    }
    if (name != nullptr && is_folder_entry_name(name)) planned.kind = EntryKind::folder;
  }
  plan.add(planned, name != nullptr ? std::optional<std::string_view>(name) : std::nullopt);
}

// The parts of a plain name, a folder's without its final slash.
std::optional<std::vector<std::string_view>> plain_parts(std::string_view name, EntryKind kind) {
  if (kind == EntryKind::folder) {
    if (!name.ends_with('/')) return std::nullopt;
    name.remove_suffix(1);
  }
  auto parts = split_components(name);
  const bool plain = std::ranges::none_of(parts, [](std::string_view part) {
    return part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos;
  });
  if (!plain) return std::nullopt;
  return parts;
}

// A part as a file system that folds case and normalises Unicode may see
// it: ASCII letters in lower case, and any part with other characters as
// one placeholder, so that two such parts always count as the same.
void append_folded(std::string& path, std::string_view part) {
  if (std::ranges::any_of(part, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    path += '\x80';
    return;
  }
  for (const char c : part) path += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every path an entry creates, folded, with the entry's index: its parent
// folders, and its own path as a folder or a file. Paths are kept as hashes;
// two paths that only share a hash count as the same, which at worst writes
// a few entries one after the other for nothing.
struct CreatedPath {
  std::uint64_t hash = 0;
  std::uint32_t index = 0;  // below kMaxPackageEntries
  bool file = false;
};

void add_paths(std::vector<CreatedPath>& paths, const std::vector<std::string_view>& parts, EntryKind kind,
               std::size_t index) {
  std::string path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '/';
    append_folded(path, parts[i]);
    const bool file = kind != EntryKind::folder && i + 1 == parts.size();
    paths.push_back({std::hash<std::string>{}(path), static_cast<std::uint32_t>(index), file});
  }
}

// The first entry whose path another entry before it already created, as a
// file where it makes a folder or a file, or as a folder where it makes a
// file: `end` when there is none.
std::size_t first_collision(std::vector<CreatedPath>& paths, std::size_t end) {
  std::ranges::sort(paths, [](const CreatedPath& a, const CreatedPath& b) {
    return std::tie(a.hash, a.index) < std::tie(b.hash, b.index);
  });
  for (auto group = paths.begin(); group != paths.end();) {
    const auto group_end = std::ranges::find_if(group, paths.end(), [&](const CreatedPath& p) { return p.hash != group->hash; });
    // Folders alone may share a path; from the first file on, any later
    // user of the path collides with it or with the folders before it.
    const auto first_file = std::ranges::find_if(group, group_end, &CreatedPath::file);
    if (first_file != group_end) {
      if (first_file != group) end = std::min<std::size_t>(end, first_file->index);
      if (std::next(first_file) != group_end) end = std::min<std::size_t>(end, std::next(first_file)->index);
    }
    group = group_end;
  }
  return end;
}

std::string name_clash_text(const ExtractPlan& plan, const NameClash& clash) {
  const std::string_view first = *plan.name(clash.first);
  const std::string_view second = *plan.name(clash.second);
  if (clash.whole_names) {
    const bool folders = is_folder_entry_name(first) && is_folder_entry_name(second);
    return fmt::format("the entries {} and {} would be one {} on a macOS volume (names that differ only in case or "
                       "Unicode form)",
                       quoted_excerpt(first), quoted_excerpt(second), folders ? "folder" : "file");
  }
  return fmt::format("the entries {} and {} would put {} and {} in one place on a macOS volume (names that differ only "
                     "in case or Unicode form)",
                     quoted_excerpt(first), quoted_excerpt(second), quoted_excerpt(clash.first_path),
                     quoted_excerpt(clash.second_path));
}

}  // namespace

std::size_t name_depth(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count_if(
      split_components(name), [](std::string_view part) { return !part.empty() && part != "."; }));
}

bool is_folder_entry_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

bool is_plain_entry_name(std::string_view name, EntryKind kind) { return plain_parts(name, kind).has_value(); }

std::optional<std::string_view> ExtractPlan::name(std::size_t index) const {
  const PlannedEntry& entry = entries[index];
  if (!entry.has_name) return std::nullopt;
  return std::string_view(names).substr(entry.name_offset, entry.name_size);
}

std::optional<std::uint64_t> ExtractPlan::declared(std::size_t index) const {
  const PlannedEntry& entry = entries[index];
  if (!entry.size_declared) return std::nullopt;
  return entry.declared;
}

void ExtractPlan::add(PlannedEntry entry, std::optional<std::string_view> name) {
  entry.has_name = name.has_value();
  if (name) {
    entry.name_offset = names.size();
    entry.name_size = static_cast<std::uint32_t>(name->size());
    names += *name;
  }
  entries.push_back(entry);
}

std::size_t any_order_prefix(const ExtractPlan& plan) {
  std::vector<CreatedPath> paths;
  std::size_t end = plan.entries.size();
  for (std::size_t index = 0; index < plan.entries.size(); ++index) {
    const PlannedEntry& entry = plan.entries[index];
    const auto name = plan.name(index);
    const bool ready = entry.header_read && !entry.encrypted && name && (entry.kind != EntryKind::file || entry.size_declared);
    const auto parts = ready ? plain_parts(*name, entry.kind) : std::nullopt;
    if (!parts) {
      end = index;
      break;
    }
    add_paths(paths, *parts, entry.kind, index);
  }
  // Two entries writing one file, or a file and a folder of one name, give
  // a result that depends on their order: from the second one on, entries
  // are written one after the other.
  return first_collision(paths, end);
}

// The seekable reader moves past each entry's data with a seek instead of
// decompressing it. The package limits are checked on the way, from the
// sizes the headers declare.
Result<ExtractPlan> plan_extraction(int fd) {
  auto reader = Reader::open(fd);
  if (!reader) {
    if (is_empty_zip(fd)) return ExtractPlan{};
    return fail(reader.error());
  }
  ExtractPlan plan;
  std::uint64_t declared = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = reader->next_header(&entry);
    if (status == ARCHIVE_EOF) break;
    // An entry the reader can step over is still listed; its own failure is
    // reported with its index when it is extracted.
    if (status == ARCHIVE_FATAL) return fail(reader->error());
    if (plan.entries.size() == kMaxPackageEntries)
      return fail(fmt::format("the package has more than {} entries", kMaxPackageEntries));
    add_entry(plan, status, entry);
    if (const auto name = plan.name(plan.entries.size() - 1); name && name_depth(*name) > kMaxEntryDepth)
      return fail(fmt::format("archive entry {} is nested more than {} levels deep", plan.entries.size() - 1,
                              kMaxEntryDepth));
    declared += plan.entries.back().declared;
    if (declared > kMaxUnpackedBytes)
      return fail(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
  }
  // The reader searches forward for the central directory's first record, so
  // when that record is damaged it can land on the end record and see an
  // empty archive.
  if (plan.entries.empty() && !is_empty_zip(fd)) return fail("Damaged central directory");
  if (const auto clash = first_name_clash(plan)) return fail(name_clash_text(plan, *clash));
  plan.any_order_end = any_order_prefix(plan);
  return plan;
}

}  // namespace foldmix::zip
