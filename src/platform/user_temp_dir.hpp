#pragma once

// The temporary folder the system keeps for the user this process runs as.
//
// Linux: users share the system's default (/tmp, sticky), so there is no
// folder of one's own to name; a process that has taken on another user's
// identity leaves TMPDIR unset and gets that default.
// macOS: each user has a private folder under /var/folders, named by
// confstr(_CS_DARWIN_USER_TEMP_DIR) (which also makes it when needed). The
// answer is for the identity at the time of the call: ask after setuid.

#include <filesystem>
#include <optional>

namespace foldmix::platform {

// The current user's own temporary folder; nothing when the system's
// default applies (always on Linux) or the system cannot name it.
std::optional<std::filesystem::path> user_temp_dir();

}  // namespace foldmix::platform
