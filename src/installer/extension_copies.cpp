/*
 * Looks through extensions folders for copies of this extension by reading the manifest in each
 * sub-folder. The scan records every sub-folder, the search over several folders keeps the
 * relevant ones, and the last step picks one copy from that result. A manifest is absent,
 * unreadable or read as text, and the three cases stay distinct up to the search.
 */
#include "installer/extension_copies.hpp"

#include "installer/manifest.hpp"
#include "installer/places.hpp"

#include <algorithm>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

ExtensionFolder scanned(const fs::path& folder) {
  ExtensionFolder found{.path = folder, .own = folder.filename() == kBundleId};
  const fs::path manifest = folder / kManifestPath;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return found;
  found.manifest = read_utf8_file(manifest, kMaxManifestBytes);
  found.holds_extension = *found.manifest && names_extension(**found.manifest);
  return found;
}

}  // namespace

Result<std::vector<ExtensionFolder>> scan_extensions(const fs::path& extensions) {
  std::vector<ExtensionFolder> folders;
  std::error_code ec;
  // Metadata that cannot be read counts as absent.
  if (!fs::exists(extensions, ec)) return folders;
  fs::directory_iterator entries(extensions, ec);
  if (ec) return fail(ec.message());
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (fs::is_directory(it->path(), kind)) folders.push_back(scanned(it->path()));
  }
  return folders;
}

std::vector<ExtensionCopy> find_extension_copies(std::span<const fs::path> extensions_dirs) {
  std::vector<ExtensionCopy> copies;
  for (const fs::path& dir : extensions_dirs) {
    auto folders = scan_extensions(dir).value_or(std::vector<ExtensionFolder>{});
    // Sorting within one folder keeps the order of `extensions_dirs` above name order, which
    // decides the copy that installed_copy falls back on.
    std::ranges::sort(folders, {}, &ExtensionFolder::path);
    // holds_extension needs a manifest that was read, so the own folder has a separate way in when
    // reading failed. An own folder with a readable manifest that names something else is left
    // out.
    for (auto& folder : folders)
      if (folder.manifest && (folder.holds_extension || (folder.own && !*folder.manifest)))
        copies.push_back({std::move(folder.path), std::move(*folder.manifest)});
  }
  return copies;
}

const ExtensionCopy* installed_copy(const std::vector<ExtensionCopy>& copies, const fs::path& user_extensions_dir) {
  if (copies.empty()) return nullptr;
  const fs::path own_folder = user_extensions_dir / kBundleId;
  const auto own = std::ranges::find(copies, own_folder, &ExtensionCopy::folder);
  // The pointer leads into `copies` and is good only while that vector lives unchanged.
  return own != copies.end() ? &*own : &copies.front();
}

}  // namespace foldmix::installer
