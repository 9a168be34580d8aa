#pragma once

// Moving an extra copy of the extension out of an extensions folder, so that
// CEP loads only the installed one, into a folder of the installer's own
// where the user can still find it.

#include "common/result.hpp"
#include "installer/places.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace foldmix::installer {

// Moves `folder` (a folder, not a link, whose manifest names this extension)
// under the install lock into the set-aside copies' folder
// (Places::set_aside), under its own name or, when that is taken, the
// name and a number. Returns where it went. The installer's own extension
// folder is refused.
Result<std::filesystem::path> set_aside_copy(const Places& places, const std::filesystem::path& folder);

// "Copies of the extension set aside by a repair are kept in <folder>" when
// the set-aside copies' folder holds anything; nothing otherwise. An
// uninstall leaves the copies there and says so in the log and in the
// command-line tool's answer.
std::optional<std::string> set_aside_copies_notice(const Places& places);

}  // namespace foldmix::installer
