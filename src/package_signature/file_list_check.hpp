#pragma once

// The package's files against the list the signature carries: every file
// listed with its digest, nothing listed missing, and the signature file
// itself the one file left out.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "package_signature/listed_files.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// A path from the package as a failure text shows it: invalid UTF-8 and
// control characters replaced, a long one cut short.
std::string shown_path(std::string_view path);

// The first way the two disagree, naming the file; nothing when they agree.
// The package's files are taken in their order, then the list's.
std::optional<std::string> file_list_problem(std::span<const ListedFile> listed, std::span<const PackageFile> files);

}  // namespace foldmix::package_signature
