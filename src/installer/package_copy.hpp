#pragma once

// A package the user names on disk, read once. The file is opened without
// following a link at its own name and checked to be a regular file on
// that descriptor (a FIFO or a device would hold the run up or never end);
// its bytes are then copied from that descriptor into a private folder, and
// every later step (the signature checks, the hashes, the unpacking, the
// kept copy) reads the copy alone. Whoever can rename another file over the
// named one, or rewrite it, meanwhile changes nothing that is checked or
// installed.

#include "common/regular_file.hpp"
#include "common/result.hpp"
#include "installer/package_trust.hpp"

#include <filesystem>
#include <string_view>

namespace foldmix::installer {

// The copy's name in its folder.
inline constexpr std::string_view kPackageCopyName = "plugin.zxp";

// `package` open for reading. Fails with "Failed to open ZXP file {path}:
// {reason}".
Result<RegularFile> open_package_file(const std::filesystem::path& package);

// Copies the open package `file` (opened from `package`, which the texts
// name) into `folder`, a private folder of the run's own, as
// kPackageCopyName readable by its owner only; returns the copy's path.
// Fails with "Failed to read ZXP file {path}: {reason}" or "Failed to write
// temp file: {reason}".
Result<std::filesystem::path> copy_package_file(const RegularFile& file, const std::filesystem::path& package,
                                                const std::filesystem::path& folder);

// copy_package_file, then the package as the checks take it: the copy,
// named by `package`'s path, with the detached signature beside `package`
// where `pins` look for one. Fails with copy_package_file's texts.
Result<IncomingPackage> copy_incoming_package(const RegularFile& file, const std::filesystem::path& package,
                                              const std::filesystem::path& folder, const PackagePins& pins);

}  // namespace foldmix::installer
