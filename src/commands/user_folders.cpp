/*
 * Gathers the install places, the Desktop and the temporary folder into one value from the
 * process's environment.
 */
#include "commands/user_folders.hpp"

#include "platform/desktop.hpp"
#include "platform/home.hpp"
#include "platform/tools.hpp"

#include <system_error>

namespace foldmix::commands {

UserFolders user_folders_from_environment() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  // The error_code overload reports an unusable temporary folder through ec instead of throwing,
  // and /tmp then takes its place.
  if (ec) temp = "/tmp";
  return {.places = installer::places_for(platform::home_dir(), temp, platform::tool_folders_from_environment()),
          .desktop = platform::desktop_dir_from_environment(),
          .temp = temp};
}

}  // namespace foldmix::commands
