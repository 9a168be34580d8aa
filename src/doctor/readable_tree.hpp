#pragma once

// Whether the user can read every file of a folder tree, walked without
// following symbolic links (a link is neither followed nor counted).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace foldmix::doctor {

struct Unreadable {
  std::string path;   // relative to the walked folder; "." for the folder itself
  std::string error;  // the operating system's description
};

struct ReadableScan {
  std::size_t files = 0;                       // regular files that could be opened for reading
  std::optional<Unreadable> first_unreadable;  // in name order, depth first
};

// Opens every regular file and folder of `folder` for reading, the way the
// user running this would, and stops at the first that cannot be. A folder
// more than kMaxWalkDepth folders below `folder` counts as one that cannot
// be read.
ReadableScan scan_readable(const std::filesystem::path& folder);

}  // namespace foldmix::doctor
