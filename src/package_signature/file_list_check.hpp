#pragma once

// The package's entries against the list the signature carries: every file
// listed with its digest, nothing listed missing, the signature file itself
// the one file left out, and a folder entry only where a listed file (or
// the signature file) lies in it.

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

// Whether an entry's path is a folder entry's: it ends in "/".
bool is_folder_path(std::string_view path);

// The first way the two disagree, naming the file or folder; nothing when
// they agree. The package's entries are taken in their order, then the
// list's. A folder entry (is_folder_path; its digest is not looked at) must
// be a folder that a listed file or the signature file lies in.
std::optional<std::string> file_list_problem(std::span<const ListedFile> listed, std::span<const PackageFile> files);

// A path and, where it is compared too, its digest.
struct CheckedName {
  std::string_view path;
  const Sha256* sha256 = nullptr;  // null: the name alone is compared
};

// The rule both checks share (file_list_problem, entry_names_problem in
// listed_names.hpp).
std::optional<std::string> list_problem(std::span<const CheckedName> listed, std::span<const CheckedName> entries);

}  // namespace foldmix::package_signature
