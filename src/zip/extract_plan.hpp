#pragma once

// What an extraction knows before it writes anything: every entry's header,
// read in one pass, the package limits checked on the way, and how many of
// the first entries can be written in any order, by several threads, with
// the same result as one after the other.

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::zip {

enum class EntryKind { folder, file, link };

// What an entry's header says. Names are kept in ExtractPlan::names, one
// after the other, so that a package of many entries takes little memory.
struct PlannedEntry {
  std::uint64_t declared = 0;  // the unpacked size its header declares, when size_declared
  std::uint64_t name_offset = 0;
  std::uint32_t name_size = 0;
  EntryKind kind = EntryKind::file;
  bool has_name = false;
  bool size_declared = false;
  bool header_read = false;  // the reader returned the header without a warning
  bool encrypted = false;
};

struct ExtractPlan {
  std::vector<PlannedEntry> entries;
  std::string names;
  // Entries before this index can be written in any order: each has a
  // readable header, a plain, safe name, a declared size and no encryption,
  // and no two of them name the same file or a file where another puts a
  // folder.
  std::size_t any_order_end = 0;

  // The entry's name as the reader gives it; nothing when the header has
  // none.
  std::optional<std::string_view> name(std::size_t index) const;
  std::optional<std::uint64_t> declared(std::size_t index) const;

  void add(PlannedEntry entry, std::optional<std::string_view> name);
};

// Generous caps that a real extension never comes near.
inline constexpr std::uint64_t kMaxPackageEntries = 200'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB

// The most folders and file names an entry's name may walk through: far
// more than any extension holds, and few enough that every walk over what
// a package unpacks stays short.
inline constexpr std::size_t kMaxEntryDepth = 64;

// Reads every header of the archive open as `fd`. Fails with the reader's
// text, or when the package has more than kMaxPackageEntries entries,
// declares more than kMaxUnpackedBytes in all, has an entry whose name is
// deeper than kMaxEntryDepth, or has two entries that would land on one
// file or folder on a macOS volume (name_key.hpp).
Result<ExtractPlan> plan_extraction(int fd);

// How many parts of a slash-separated name lead somewhere: all but the
// empty and "." ones (a ".." counts, as a step back).
std::size_t name_depth(std::string_view name);

// Whether the name is a folder entry's: it ends in a slash or a backslash.
bool is_folder_entry_name(std::string_view name);

// Whether a name is the entry's folder or file without "", "." or ".." parts
// (a folder's name ends in one slash), so that writing it creates exactly
// the folders its name lists.
bool is_plain_entry_name(std::string_view name, EntryKind kind);

// How many of the first entries can be written in any order (see
// ExtractPlan::any_order_end). Names are compared as a file system that
// ignores case and Unicode normalisation would: ASCII letters without case,
// and every part with other characters as one and the same part.
std::size_t any_order_prefix(const ExtractPlan& plan);

}  // namespace foldmix::zip
