#pragma once

// Unpacking an update archive into a staging folder and checking what came
// out (private to the bundle replacement).

#include "common/result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace foldmix::update {

// Unpacks the gzip tar read from `archive_fd` into the open folder
// `staging_fd`. The archive must hold exactly one folder at its top; it is
// written as `new_name` in the staging folder, and its own name is returned.
// Only folders, plain files and symbolic links that stay inside that folder
// are made; folders get mode 0755, files 0755 or 0644 by whether the archive
// marks them executable, so no setuid, setgid or sticky bit and no owner
// from the archive survives.
Result<std::string> unpack_bundle(int archive_fd, int staging_fd, std::string_view new_name);

// Whether the folder `new_name` in `staging_fd` is a bundle of its own, by
// the same rules the live bundle is held to, so that the new version can
// update itself in turn. `shown_name` names it in errors.
Result<void> check_unpacked_bundle(int staging_fd, std::string_view new_name, std::string_view shown_name);

// Whether a symbolic link at `link_components` (normalized, the top folder
// first) with the text `target` points inside that top folder however the
// links below it are laid out: the target is relative and its ".." parts all
// come first and climb no higher than the top folder.
bool link_stays_inside(std::span<const std::string_view> link_components, std::string_view target);

// An archive-supplied name as shown in an error: invalid UTF-8 and control
// characters replaced, so the text stays one line.
std::string shown_entry_name(std::string_view name);

}  // namespace foldmix::update
