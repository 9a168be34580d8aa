#pragma once

// The list of an installed extension's files with their SHA-256, kept beside
// its package so that a later check can tell whether the files are still the
// ones the install put in place.

#include "common/result.hpp"
#include "common/safe_tree.hpp"
#include "zip/extract.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::installer {

struct ListedFile {
  std::string path;                 // relative, "/"-separated, no "." or ".." parts
  std::string sha256;               // lower-case hex; empty for a link
  std::uint64_t size = 0;           // 0 for a link
  std::optional<std::string> link;  // the target of a symbolic link
};

struct FileList {
  std::string version;            // what the version marker records
  std::vector<ListedFile> files;  // in path order
};

// The regular files and links below `folder`, walked without following a
// link, each file hashed. Folders are implied by the paths. Fails on an
// entry that is neither (a FIFO, say), one that cannot be read, or a folder
// more than kMaxWalkDepth folders below `folder`.
Result<std::vector<ListedFile>> list_files(const std::filesystem::path& folder);

// The files an extraction wrote, as the list records them: each entry's
// name made plain, the later of two entries of one name, and `added` (the
// version marker, written after the extraction) in place of any entry of its
// name. The digests are those the extraction computed; nothing is read back.
std::vector<ListedFile> unpacked_files(std::span<const zip::UnpackedFile> files, const ListedFile& added);

// A file of `bytes` the installer writes itself, as the list records it.
Result<ListedFile> listed_bytes(std::string path, std::string_view bytes);

// The largest list file read back: room for a few hundred thousand files.
inline constexpr std::size_t kMaxFileListBytes = 64 * 1024 * 1024;

// The longest name of one file or folder in a listed path: no file system
// this runs on takes more than 255 characters in a name, and UTF-8 spends at
// most 4 bytes on one. A path is as long as what an install can unpack.
inline constexpr std::size_t kMaxListedNameBytes = 255 * 4;
// The most names in a listed path: as deep as a walk of a folder goes.
inline constexpr std::size_t kMaxListedPathParts = kMaxWalkDepth + 1;

// Why `path` cannot be listed, or nothing when it can: it must be UTF-8,
// relative, "/"-separated, without an empty, "." or ".." part or a NUL, and
// within the two limits above. The one rule the list's writer and its reader
// hold a path to, so that every list written reads back.
std::optional<std::string> unlistable_path(std::string_view path);

// The list as its file holds it: {"version", "files":[{"path","sha256","size"}
// or {"path","link"}]}. Fails, with a phrase, on what parse_file_list would
// refuse: a version that is no version number, a path unlistable_path
// refuses, a link target that is not UTF-8, a digest that is not one, or a
// text over kMaxFileListBytes.
Result<std::string> file_list_text(const FileList& list);

// Reads a list file's text, which comes from the disk and is checked as
// anything from outside (its version must be a version number): a failure
// is a phrase about the text.
Result<FileList> parse_file_list(std::string_view text);

// How the files below a folder compare with a list.
struct FileDifferences {
  std::vector<std::string> changed;  // other bytes, another kind, or unreadable
  std::vector<std::string> missing;
  bool none() const { return changed.empty() && missing.empty(); }
};

// Opens each listed file below `folder` without following a link on the way
// and compares it with the list. Files the list does not name are not looked at.
FileDifferences compare_files(const std::filesystem::path& folder, const FileList& list);

}  // namespace foldmix::installer
