#pragma once

// The names a package's signature lists, read from its signature file
// alone, so that a package's entries can be held to them before anything is
// unpacked or hashed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace foldmix::package_signature {

// The paths of the files `signatures_xml` lists, in its order, read as the
// full check reads them (parse_signature_file, read_signature_parts); no
// digest or signature is checked. Fails with the full check's text for a
// file it would refuse as unreadable.
Result<std::vector<std::string>> listed_file_names(std::string_view signatures_xml);

// The first way a package's entries stray from the names its signature
// lists, by the rule of the full check (file_list_check.hpp) without the
// digests: `listed` are the paths the signature lists, `entries` the names
// of the package's entries, a folder's ending in "/". Nothing when they
// agree.
std::optional<std::string> entry_names_problem(std::span<const std::string> listed,
                                               std::span<const std::string_view> entries);

}  // namespace foldmix::package_signature
