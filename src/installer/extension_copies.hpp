#pragma once

// The one scan of an extensions folder: which of its folders hold this
// extension, and which is the installer's own. The status, uninstall, the
// installation check and repair all look through it.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace foldmix::installer {

// One sub-folder of an extensions folder, as the scan found it.
struct ExtensionFolder {
  std::filesystem::path path;
  // Its CSXS/manifest.xml as text, or why that cannot be read; nothing when
  // there is no such file.
  std::optional<Result<std::string>> manifest;
  bool holds_extension = false;  // its manifest names this extension (names_extension)
  bool own = false;              // named for the bundle id: where the installer writes it
};

// The sub-folders of `extensions` (links followed, as CEP does), in
// listing order. A folder that does not exist holds none; one that cannot be
// listed fails with the operating system's text.
Result<std::vector<ExtensionFolder>> scan_extensions(const std::filesystem::path& extensions);

struct ExtensionCopy {
  std::filesystem::path folder;
  Result<std::string> manifest;  // its CSXS/manifest.xml as text, or why that cannot be read
};

// The folders of `extensions_dirs` that hold this extension, folder by
// folder, each one's in name order; the installer's own folder also counts
// when its manifest cannot be read, so that it is reported rather than
// overlooked.
std::vector<ExtensionCopy> find_extension_copies(std::span<const std::filesystem::path> extensions_dirs);

// The copy the installation check and repair look at: the installer's own
// folder in `user_extensions_dir` when it is a copy, else the first copy;
// nullptr when there is none.
const ExtensionCopy* installed_copy(const std::vector<ExtensionCopy>& copies,
                                    const std::filesystem::path& user_extensions_dir);

}  // namespace foldmix::installer
