#pragma once

// Finding every copy of the extension in the CEP extensions folders.

#include "common/result.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace foldmix::doctor {

struct ExtensionCopy {
  std::filesystem::path folder;
  Result<std::string> manifest;  // its CSXS/manifest.xml as text, or why that cannot be read
};

// The folders of `extensions_dirs` that hold this extension, folder by
// folder, each one's entries in name order. A folder holds it when its
// manifest names the bundle id, as the status scan decides; the installer's
// own folder (named after the bundle id) also counts when its manifest
// cannot be read, so that it is reported rather than overlooked. A
// folder that does not exist or cannot be listed holds none.
std::vector<ExtensionCopy> find_extension_copies(std::span<const std::filesystem::path> extensions_dirs);

// The copy the other checks look at: the installer's own folder in
// `user_extensions_dir` when it is a copy, else the first copy; nullptr when
// there is none.
const ExtensionCopy* installed_copy(const std::vector<ExtensionCopy>& copies,
                                    const std::filesystem::path& user_extensions_dir);

}  // namespace foldmix::doctor
