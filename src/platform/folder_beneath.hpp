#pragma once

// Opening a folder some levels below an open folder in one call, so that a
// package of many files does not walk its folders one level at a time for
// each of them.

#include "common/unique_fd.hpp"

#include <string>

namespace foldmix::platform {

// Opens the existing folder `relative` ("a/b/c", no "." or ".." parts)
// below the open folder `top`, following no symbolic link on the way and
// never leaving `top`. An invalid descriptor, with errno set, when any part
// is missing, a link or no folder, or when the system cannot open it this
// way (ENOSYS: every macOS, Linux before 5.6); the caller then walks the
// parts one at a time. Linux: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS.
UniqueFd open_folder_beneath(int top, const std::string& relative);

}  // namespace foldmix::platform
