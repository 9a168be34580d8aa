/*
 * Moves an extra copy of the extension into the set-aside folder, and words the notice that such
 * copies are there. The move takes the install lock first, then checks the folder, makes the
 * destination and renames, so the checks and the rename share one hold of the lock. The notice
 * takes no lock and just looks at the disk.
 */
#include "installer/set_aside_copy.hpp"

#include "common/text.hpp"
#include "installer/kept_versions.hpp"
#include "installer/manifest.hpp"
#include "installer/replace.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

// Names tried before giving up: "name", "name 2", … .
constexpr int kMaxNameTries = 100;

Result<void> check_is_copy(const Places& places, const fs::path& folder) {
  struct stat info {};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &info) != 0) return fail(os_error(errno));
  if (!S_ISDIR(info.st_mode)) return fail("it is not a folder");
  if (!manifest_names_extension(folder)) return fail("its manifest does not name the Foldmix extension");
  std::error_code ec;
  // Compares the folders themselves, not their spelling. An error, as when no extension is
  // installed, gives false and lets the folder through.
  if (fs::equivalent(places.own_extension(), folder, ec)) return fail("it is the installed extension");
  return {};
}

}  // namespace

Result<fs::path> set_aside_copy(const Places& places, const fs::path& folder) {
  auto lock = lock_and_recover(places);
  if (!lock) return fail(lock.error());
  if (auto checked = check_is_copy(places, folder); !checked) return fail(checked.error());
  auto into = private_folder(places.set_aside());
  if (!into) return fail(into.error());
  const std::string name = folder.filename().string();
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const fs::path target = *into / (n == 1 ? name : fmt::format("{} {}", name, n));
    const int error = platform::rename_without_replacing(AT_FDCWD, folder, AT_FDCWD, target);
    // The rename itself finds a taken name, leaving no gap between test and move: "name" is
    // followed by "name 2", up to "name 100".
    if (error == EEXIST || error == ENOTEMPTY) continue;
    if (error != 0) return fail(os_error(error));
    logging::info(logging::targets::installer, "Moved the extra copy {} to {}", path_text(folder), path_text(target));
    return target;
  }
  return fail("no free name is left in the set-aside folder");
}

std::optional<std::string> set_aside_copies_notice(const Places& places) {
  const fs::path folder = places.set_aside();
  std::error_code ec;
  // A link in the folder's place does not count, and a folder that cannot be listed gives no
  // notice.
  const bool holds_anything = fs::is_directory(fs::symlink_status(folder, ec)) &&
                              fs::directory_iterator(folder, ec) != fs::directory_iterator();
  if (!holds_anything) return std::nullopt;
  return fmt::format("Copies of the extension set aside by a repair are kept in {}", path_text(folder));
}

}  // namespace foldmix::installer
