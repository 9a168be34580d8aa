/*
 * Builds the installer's paths for one user from that user's home folder. places_for is the entry
 * that copes with a missing home; the accessors then join fixed relative folders to the stored
 * home on each call, without touching the disk, so a returned path need not exist.
 */
#include "installer/places.hpp"

#include "platform/home.hpp"

#include <utility>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

// The folders joined to home must stay relative: a leading "/" would make the / operator drop the
// home folder.
constexpr std::string_view kExtensionsFolder = "Library/Application Support/Adobe/CEP/extensions";
constexpr std::string_view kSupportFolder = "Library/Application Support/FoldmixPluginInstaller";
constexpr std::string_view kCepCacheFolder = "Library/Caches/CSXS/cep_cache";
constexpr std::string_view kCsxsLogFolder = "Library/Logs/CSXS";
constexpr std::string_view kLogFolder = "Library/Logs/FoldmixPluginInstaller";
constexpr std::string_view kSystemExtensionsFolder = "/Library/Application Support/Adobe/CEP/extensions";

}  // namespace

// tools_ copies home_, not the parameter, which has been moved from by then. This relies on home_
// being declared before tools_.
Places::Places(fs::path home, fs::path temp, fs::path system_extensions, std::vector<fs::path> tool_folders)
    : home_(std::move(home)),
      temp_(std::move(temp)),
      system_extensions_(std::move(system_extensions)),
      tools_{.folders = std::move(tool_folders), .home = home_} {}

fs::path Places::extensions() const { return home_ / kExtensionsFolder; }
// Gives ".../Adobe/CEP"; a trailing slash in kExtensionsFolder would make parent_path strip just
// that slash.
fs::path Places::cep() const { return extensions().parent_path(); }
// The folder is named by the same id the manifest check demands.
fs::path Places::own_extension() const { return extensions() / kBundleId; }
fs::path Places::marker() const { return own_extension() / kVersionMarker; }

fs::path Places::support() const { return home_ / kSupportFolder; }
fs::path Places::kept_versions() const { return support() / "Versions"; }
fs::path Places::set_aside() const { return support() / "Set Aside"; }
fs::path Places::install_lock() const { return support() / "install.lock"; }

fs::path Places::cep_cache() const { return home_ / kCepCacheFolder; }
fs::path Places::csxs_logs() const { return home_ / kCsxsLogFolder; }
fs::path Places::log_folder() const { return home_ / kLogFolder; }

fs::path Places::all_users_extensions() { return fs::path(kSystemExtensionsFolder); }

Result<Places> places_for(const std::optional<fs::path>& home, fs::path temp, std::vector<fs::path> tool_folders) {
  if (!home) return fail(platform::kNoHomeDirectory);
  return Places(*home, std::move(temp), Places::all_users_extensions(), std::move(tool_folders));
}

}  // namespace foldmix::installer
