#pragma once

// Reading the files that go into the report and the archive. Every file is
// opened without blocking and without following a symbolic link at its
// name, and must be a regular file with no other name, so a FIFO or device
// put in a log folder cannot stall or flood the collection and neither a
// symbolic nor a hard link can pull in a file from elsewhere.

#include "common/regular_file.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace foldmix::diagnostics {

// How the collected files are opened: symbolic and hard links refused, a
// folder named as the system names it ("Is a directory").
inline constexpr OpenRules kCollectedFile{
    .links = Links::refuse, .hard_links = HardLinks::refuse, .folder = kIsADirectory};

// The log is rotated above 2 MiB at start-up; a text this large is no log
// the report could show.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

// A whole file as UTF-8 text, up to kMaxTextBytes; fails with the operating
// system's message, the messages of open_regular_file, kTextTooLarge or
// kNotUtf8.
Result<std::string> read_utf8_text(const std::filesystem::path& path);

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kTextTooLarge = "file is larger than 64 MiB";

}  // namespace foldmix::diagnostics
