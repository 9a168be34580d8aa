#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace foldmix::installer {

// Unpacks every entry of the ZIP archive at `archive` into `destination`, in
// the archive's order. The destination is created with the first entry
// written into it. Only folders and plain files are made: permissions, owners,
// times and link types from the archive are ignored, and a symbolic-link entry
// becomes a file holding the link's target text. The first failure ends the
// extraction; what was written before it stays. Error texts name the files
// under `shown_as` when it is given (the folder the destination will become).
// A package beyond the limits below is refused before anything is written,
// and an entry that unpacks to more bytes than its header declares fails.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                         const std::filesystem::path& shown_as = {});

// Generous caps that a real extension never comes near.
inline constexpr std::uint64_t kMaxPackageEntries = 200'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB

// Whether an entry name stays inside the destination: no NUL, not absolute,
// and its ".." components never climb above the folder it is joined to.
bool is_safe_entry_name(std::string_view name);

}  // namespace foldmix::installer
