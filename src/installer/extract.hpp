#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace foldmix::installer {

// Unpacks every entry of the ZIP archive at `archive` into `destination`, in
// the archive's order. The destination is created with the first entry
// written into it. Only folders and plain files are made: permissions, owners,
// times and link types from the archive are ignored, and a symbolic-link entry
// becomes a file holding the link's target text. The first failure ends the
// extraction; what was written before it stays.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Whether an entry name stays inside the destination: no NUL, not absolute,
// and its ".." components never climb above the folder it is joined to.
bool is_safe_entry_name(std::string_view name);

}  // namespace foldmix::installer
