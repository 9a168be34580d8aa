#pragma once

// The package file read as a ZIP archive (zip/extract.hpp), as every
// install and check reads it: a package that cannot be opened or read is
// an installer failure and logged as one.

#include "common/result.hpp"
#include "zip/extract.hpp"

#include <filesystem>

namespace foldmix::installer {

// The package open with its headers read; a failure is logged.
Result<zip::Archive> open_package(const std::filesystem::path& package);

// Unpacks the open package into `destination` (zip::extract_zip), logging
// how many entries it has first.
Result<zip::Unpacked> unpack_package(const zip::Archive& archive, const std::filesystem::path& destination,
                                     const zip::ExtractOptions& options = {});

// open_package, then the same.
Result<zip::Unpacked> unpack_package(const std::filesystem::path& package, const std::filesystem::path& destination,
                                     const zip::ExtractOptions& options = {});

}  // namespace foldmix::installer
