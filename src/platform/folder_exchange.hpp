#pragma once

// Putting a folder in place of another in one step, so that whoever lists
// the parent sees the old folder or the new one, never neither or a mix.
// Both names must be on one file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::platform {

// Trades the names `a` (in the open folder `a_dir`) and `b` (in `b_dir`).
// Returns 0, or the errno value. Linux: renameat2(RENAME_EXCHANGE). macOS:
// renameatx_np(a_dir, a, b_dir, b, RENAME_SWAP) (renamex_np for paths).
// Either may be AT_FDCWD with absolute names.
[[nodiscard]] int exchange_names(int a_dir, const std::string& a, int b_dir, const std::string& b);

// Renames `from` to `to` unless `to` exists (EEXIST then). Returns 0, or the
// errno value. Linux: renameat2(RENAME_NOREPLACE). macOS: renameatx_np with
// RENAME_EXCL.
[[nodiscard]] int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to);

// rename_exclusive, and where the file system cannot do it, a look at `to`
// and a plain rename: a name that appears in between is the one race left.
[[nodiscard]] int rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Whether an errno of the calls above means the file system or kernel
// cannot do it at all (rather than that this rename failed).
bool rename_flag_unsupported(int error);

// Writes the files and folders under `folder` (links not followed) to the
// disk before it is put in place, so that a power cut after the exchange
// cannot leave empty files. Returns 0, or the first errno value in listing
// order; a folder more than kMaxWalkDepth (common/safe_tree.hpp) folders
// below `folder` ends the walk with ENAMETOOLONG. Linux: when little else
// waits to be written (unwritten_kib of /proc/meminfo at most 16 MiB more
// than the folder's files), the whole file system at once (syncfs; no walk);
// otherwise each file on its own (fdatasync), so that a busy disk does not
// hold it up, a few dozen at a time to share the journal's commits. macOS:
// fsync for each, then one fcntl F_FULLFSYNC to have the drive write out its
// cache.
[[nodiscard]] int flush_to_disk(const std::string& folder);
// The same when the caller knows how many bytes the folder's files hold (it
// has just written them), so that the folder is not listed to learn it.
[[nodiscard]] int flush_to_disk(const std::string& folder, std::uint64_t file_bytes);

// The two ways of flush_to_disk. flush_file_system: one journal commit for
// everything (Linux; elsewhere it is flush_each_file), about half the time
// of a few thousand files one by one, but it also waits for whatever else is
// unwritten on that file system.
[[nodiscard]] int flush_file_system(const std::string& folder);
[[nodiscard]] int flush_each_file(const std::string& folder);

// The data waiting to be written to disk (Dirty plus Writeback) in KiB, from
// the text of /proc/meminfo; nothing when either line is missing or malformed.
std::optional<std::uint64_t> unwritten_kib(std::string_view meminfo);

}  // namespace foldmix::platform
