/*
 * Builds the ordered list of folders in which command-line tools are looked up. PATH is read in
 * one function and handed as an optional value to tool_folders, which outside macOS puts the
 * helpers folder first and then appends what absolute_path_entries splits out.
 */
#include "platform/tools.hpp"

#include "common/build_settings.hpp"
#include "platform/executable.hpp"

#include <cstdlib>

namespace foldmix::platform {
namespace fs = std::filesystem;

std::vector<fs::path> absolute_path_entries(std::string_view path_variable) {
  std::vector<fs::path> folders;
  std::string_view rest = path_variable;
  // "/usr/bin::bin:/bin" splits into "/usr/bin", "", "bin" and "/bin", of which the first and the
  // last are kept.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<fs::path> tool_folders(std::optional<std::string_view> path_variable) {
  std::vector<fs::path> folders;
#if !defined(__APPLE__)
  if (auto self = current_executable()) {
    const fs::path here = self->parent_path();
    if (here.filename() == "bin")
      folders.push_back(here.parent_path() / build::kHelpersFolder);  // installed: <prefix>/bin, <prefix>/libexec
    else
      folders.push_back(here / build::kHelpersFolder);  // the build tree
  }
#endif
  // The default stands in only for an unset PATH; one that is set but empty adds no folders.
  for (auto& entry : absolute_path_entries(path_variable.value_or("/usr/bin:/bin"))) folders.push_back(std::move(entry));
  return folders;
}

std::vector<fs::path> tool_folders_from_environment() {
  const char* path = std::getenv("PATH");
  return tool_folders(path != nullptr ? std::optional<std::string_view>(path) : std::nullopt);
}

}  // namespace foldmix::platform
