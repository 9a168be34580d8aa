#pragma once

// The user's Desktop folder, where the diagnostic archive is written.

#include "common/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::platform {

// The Desktop folder of the user whose home folder is `home`. On macOS
// <home>/Desktop. Elsewhere the XDG desktop folder named in user-dirs.dirs
// (in `config_home`, the user's $XDG_CONFIG_HOME, when it is absolute; else
// in <home>/.config), falling back to <home>/Desktop. Nothing when there is
// no home folder. The folder may not exist; nothing is created.
std::optional<std::filesystem::path> desktop_dir(const std::optional<std::filesystem::path>& home,
                                                 std::string_view config_home);

// Where the diagnostic archive goes: the Desktop, or for root the folder
// used instead of a Desktop that is not root's own, with the text that says
// so.
struct DesktopFolder {
  // A Desktop with nothing to say about it.
  DesktopFolder(std::filesystem::path desktop) : folder(std::move(desktop)) {}  // NOLINT: implicit on purpose
  DesktopFolder(std::filesystem::path used, std::string why) : folder(std::move(used)), instead(std::move(why)) {}

  std::filesystem::path folder;
  std::optional<std::string> instead;  // why `folder` is not the Desktop user-dirs.dirs names

  bool operator==(const DesktopFolder&) const = default;
};

// The same for the user this process runs as: its home folder (home_dir)
// and XDG_CONFIG_HOME. For root (effective user id 0) it is roots_desktop
// of that Desktop: a user must not choose where root writes. Only the
// programs' entry points call this.
std::optional<DesktopFolder> desktop_dir_from_environment();

// Whether the absolute `desktop` is a folder only `owner` can change: each
// part below `home` (or below "/", with "/" itself, for a Desktop outside
// the home folder) is opened from the one before it without following a
// link, and must belong to `owner` and be writable by no one else. The home
// folder is taken as it is: it is the one the process writes into anyway.
// A part that does not exist yet passes, as no one else can make it there.
// Nothing when it passes; otherwise why not, naming the part at fault.
Result<void> check_own_desktop(const std::filesystem::path& desktop, const std::filesystem::path& home, uid_t owner);

// Root's Desktop: `desktop` when check_own_desktop passes for `owner` (0
// but in tests), else `home` with kNotRootsDesktop's text.
DesktopFolder roots_desktop(const std::filesystem::path& desktop, const std::filesystem::path& home, uid_t owner);

// {0}: the Desktop, {1}: why it is not root's own, {2}: the home folder.
inline constexpr std::string_view kNotRootsDesktop =
    "The Desktop folder {0} is not root's own ({1}): the diagnostic archive is written to {2} instead";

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
