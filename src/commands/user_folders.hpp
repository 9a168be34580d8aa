#pragma once

// Where the commands read and write for the user the program runs as: the
// places of the install and the Desktop, found once by the program's entry
// point and handed to every command.

#include "common/result.hpp"
#include "installer/places.hpp"
#include "platform/desktop.hpp"

#include <filesystem>
#include <optional>

namespace foldmix::commands {

struct UserFolders {
  Result<installer::Places> places;              // "Could not determine home directory" without a home
  std::optional<platform::DesktopFolder> desktop;  // where the diagnostic archive goes
  std::filesystem::path temp;                    // the system's temporary folder, home or not

  // The installer log's folder; nothing without places.
  std::optional<std::filesystem::path> log_folder() const {
    return places ? std::optional(places->log_folder()) : std::nullopt;
  }
};

// The folders of the user this process runs as, from its environment: the
// home and Desktop folders (for root, a Desktop that is root's own, else its
// home) and the system's temporary folder, and where the
// user's tools are looked up (the stand-ins beside the program, then PATH).
// Only the programs' entry points call this.
UserFolders user_folders_from_environment();

}  // namespace foldmix::commands
