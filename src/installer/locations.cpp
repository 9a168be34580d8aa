/*
 * Builds the per-user extension paths from the home directory: the other two functions start from
 * cep_extensions_dir and pass its error on, so without a home directory each fails with
 * platform::kNoHomeDirectory.
 */
#include "installer/locations.hpp"

#include "common/text.hpp"
#include "platform/home.hpp"

namespace foldmix::installer {

Result<std::filesystem::path> cep_extensions_dir() {
  auto home = platform::home_dir();
  if (!home) return fail(platform::kNoHomeDirectory);
  return *home / kExtensionsFolder;
}

Result<std::string> cep_extensions_dir_text() {
  auto dir = cep_extensions_dir();
  if (!dir) return fail(dir.error());
  return path_text(*dir);
}

Result<std::filesystem::path> plugin_dir() {
  auto dir = cep_extensions_dir();
  if (!dir) return fail(dir.error());
  return *dir / kBundleId;
}

}  // namespace foldmix::installer
