#pragma once

// Opening a folder that only the administrator can change, for code that
// runs with administrator rights on a path it did not choose itself. Every
// folder on the way is opened relative to the one before it without
// following a symbolic link, and checked on its open descriptor, so the
// folder used is the folder checked.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <filesystem>
#include <string>

namespace foldmix::platform {

struct ProtectedFolder {
  UniqueFd parent;   // the folder holding it
  UniqueFd folder;
  std::string name;  // its name in `parent`
};

// Opens the absolute, normalized `path` (not "/" itself). Refuses, naming
// the first folder at fault, when a part is a symbolic link or no folder,
// or when the folder or any folder above it does not belong to root or can
// be written by its group or by others.
Result<ProtectedFolder> open_protected_folder(const std::filesystem::path& path);

}  // namespace foldmix::platform
