#pragma once

// Opening and reading files the program does not control: configuration,
// manifests, property lists and logs in the user's folders. Only regular
// files are read. The open never blocks (a FIFO would wait for a writer
// forever) and the type is checked on the open descriptor, so what is
// checked is what is read; a small file is read only up to its cap.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix {

// Whether a symbolic link at the file's own name is followed. Links in the
// folders above it are always followed.
enum class Links { follow, refuse };

// Whether a file that has more than one name (hard links) is read: another
// of its names can be anywhere on the same file system, a private key, say.
enum class HardLinks { allow, refuse };

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kIsADirectory = "Is a directory";
inline constexpr std::string_view kSymbolicLink = "a symbolic link, which is not followed";
inline constexpr std::string_view kHardLinked = "a file with more than one hard link, which is not read";

struct OpenRules {
  Links links = Links::follow;
  HardLinks hard_links = HardLinks::allow;
  // What a folder at the name is called in the error: like any other file
  // that is not regular, or as the system calls it (kIsADirectory).
  std::string_view folder = kNotRegularFile;
};

struct RegularFile {
  UniqueFd fd;
  off_t size = 0;  // when opened; the file may grow or shrink while read
};

// Opens the regular file `name` in the open folder `folder` (AT_FDCWD for
// the working folder, or with an absolute name) for reading. Fails with the
// operating system's description, kSymbolicLink, rules.folder,
// kNotRegularFile or kHardLinked.
Result<RegularFile> open_regular_file_at(int folder, const std::string& name, const OpenRules& rules = {});
Result<RegularFile> open_regular_file(const std::filesystem::path& path, const OpenRules& rules = {});

// Reads from `fd` into `buffer` until it is full or the file ends; the
// number of bytes read.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

struct SmallFileRules {
  OpenRules open;
  std::size_t max_bytes = 0;
  std::string_view too_large;  // the error when the file holds more than max_bytes
};

// The whole file, read to its end (it may grow while read) but never past
// rules.max_bytes. Fails as open_regular_file does, with rules.too_large, or
// with the operating system's description of a failed read.
Result<std::string> read_small_file(const std::filesystem::path& path, const SmallFileRules& rules);

// read_small_file, for a text that must be UTF-8: fails with `not_utf8` when
// it is not.
Result<std::string> read_small_utf8_file(const std::filesystem::path& path, const SmallFileRules& rules,
                                         std::string_view not_utf8);

}  // namespace foldmix
