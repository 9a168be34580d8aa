#pragma once

// The files to sign, from an unpacked extension folder or from a package
// (whose signature, if any, is replaced). The mimetype file and the
// signature file are left out: the signed package gets its own.

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "extension-signer/signature_file.hpp"

namespace foldmix::extension_signer {

inline constexpr std::string_view kMimetypePath = "mimetype";
inline constexpr std::string_view kPackageMimetype = "application/vnd.adobe.air-ucf-package+zip";

// Regular files only: a symbolic link or a special file fails the read. In
// path order.
Result<std::vector<PackageEntry>> read_extension_folder(const std::filesystem::path& folder);

// The file entries of a ZIP package, in path order.
Result<std::vector<PackageEntry>> read_package(const std::filesystem::path& package);

}  // namespace foldmix::extension_signer
