#pragma once

// The user's Desktop folder, where the diagnostic archive is written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace foldmix::platform {

// The Desktop folder of the user whose home folder is `home`. On macOS
// <home>/Desktop. Elsewhere the XDG desktop folder named in user-dirs.dirs
// (in `config_home`, the user's $XDG_CONFIG_HOME, when it is absolute; else
// in <home>/.config), falling back to <home>/Desktop. Nothing when there is
// no home folder. The folder may not exist; nothing is created.
std::optional<std::filesystem::path> desktop_dir(const std::optional<std::filesystem::path>& home,
                                                 std::string_view config_home);

// The same for the user this process runs as: its home folder (home_dir)
// and XDG_CONFIG_HOME. Only the programs' entry points call this.
std::optional<std::filesystem::path> desktop_dir_from_environment();

// The desktop folder that the text of a user-dirs.dirs file names, or
// nothing when it names none. A line counts when it assigns XDG_DESKTOP_DIR
// a double-quoted "$HOME", "$HOME/..." or absolute path (backslash escapes
// allowed, nothing else expanded); other lines are ignored, and of the lines
// that count the last one wins.
std::optional<std::filesystem::path> desktop_from_user_dirs(std::string_view text, const std::filesystem::path& home);

// user-dirs.dirs files are a few hundred bytes; anything beyond this is not
// read.
inline constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

}  // namespace foldmix::platform
