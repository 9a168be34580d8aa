/*
 * Walks each extensions folder, reads the manifest of each sub-folder and keeps those that hold
 * this extension; a second step picks one copy from that list. The walk takes its errors as codes,
 * so a folder that cannot be listed adds nothing and does not stop the search. The picked copy is
 * a pointer into the caller's vector and lasts only while that vector is unchanged.
 */
#include "doctor/extension_copies.hpp"

#include "installer/places.hpp"
#include "installer/manifest.hpp"

#include <algorithm>
#include <system_error>

namespace foldmix::doctor {
namespace fs = std::filesystem;
namespace {

// The sub-folders of `dir` (links followed, as CEP does), in name order.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (fs::is_directory(it->path(), kind)) folders.push_back(it->path());
  }
  std::ranges::sort(folders);
  return folders;
}

std::optional<ExtensionCopy> copy_in(const fs::path& folder) {
  const fs::path manifest = folder / installer::kManifestPath;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return std::nullopt;
  auto text = installer::read_utf8_file(manifest, installer::kMaxManifestBytes);
  const bool own_folder = folder.filename() == installer::kBundleId;
  // The folder name matters only when the text could not be read: a readable manifest that does
  // not name the extension rules out even the installer's own folder.
  if (text ? !installer::names_extension(*text) : !own_folder) return std::nullopt;
  return ExtensionCopy{folder, std::move(text)};
}

}  // namespace

std::vector<ExtensionCopy> find_extension_copies(std::span<const fs::path> extensions_dirs) {
  std::vector<ExtensionCopy> copies;
  for (const fs::path& dir : extensions_dirs)
    for (const fs::path& folder : sub_folders(dir))
      if (auto copy = copy_in(folder)) copies.push_back(std::move(*copy));
  return copies;
}

const ExtensionCopy* installed_copy(const std::vector<ExtensionCopy>& copies, const fs::path& user_extensions_dir) {
  if (copies.empty()) return nullptr;
  const fs::path own_folder = user_extensions_dir / installer::kBundleId;
  // Paths compare by spelling, with no links resolved, so `user_extensions_dir` must be spelled as
  // it was for the search.
  const auto own = std::ranges::find(copies, own_folder, &ExtensionCopy::folder);
  return own != copies.end() ? &*own : &copies.front();
}

}  // namespace foldmix::doctor
