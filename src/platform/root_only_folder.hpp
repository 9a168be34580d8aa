#pragma once

// Whether a folder is one only root can change, for a process running as
// root that is about to write into a folder it was handed (its HOME): no
// other user may be able to put a link or a file of their own in its place,
// in it, or in any folder on the way to it.
//
// The path is walked one part at a time, each opened relative to the folder
// before it without following a link and checked on its open descriptor.
// On the way it accepts
// - a folder root owns that neither its group nor others can write;
// - a sticky folder root owns (like /tmp), whatever its mode: what is taken
//   from it belongs to root (the rules below), and in a sticky folder only
//   that entry's owner or root can rename or remove it;
// - a symbolic link root owns, which is followed: its target is walked by
//   the same rules (macOS's /var -> private/var above /var/root).
// The folder itself must exist, belong to root and be writable by no one
// else, sticky or not. Unlike platform/protected_folder (the update
// helper's, which takes no link and no writable folder), this is for a
// folder chosen by whoever started root's process.

#include "common/result.hpp"

#include <filesystem>

namespace foldmix::platform {

// Nothing when the absolute `folder` passes; otherwise the reason, naming
// the first folder or link at fault and what is wrong with it.
Result<void> check_root_only_folder(const std::filesystem::path& folder);

}  // namespace foldmix::platform
