/*
 * Makes the temporary folders of an install, swaps a finished folder into place and clears up
 * after runs that ended early. Folder names carry the state between runs: a prefix tells whether a
 * leftover is to be removed or put back, and a download's name also tells which process owns it. A
 * set-aside folder may be the sole whole copy of the extension, so put_back_set_aside handles it
 * and sweep_leftovers leaves it alone.
 */
#include "installer/staging.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"
#include "platform/folder_swap.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

// The hyphen after the process id ends the number, which download_owner relies on when it reads
// the name back.
std::string for_this_process(std::string_view prefix) { return fmt::format("{}{}-", prefix, ::getpid()); }

// The process id in a download folder's name, after the prefix.
std::optional<pid_t> download_owner(std::string_view name) {
  if (!name.starts_with(kDownloadPrefix)) return std::nullopt;
  name.remove_prefix(kDownloadPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // With the prefix removed, "412-ab" gives 412, while "412", "0-ab" and "-5-ab" give nothing.
  // Zero and negative ids must not pass, because kill takes them for process groups.
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

// Signal 0 tests for the process without sending anything. A refusal such as EPERM means that it
// exists, so ESRCH alone counts as gone.
bool still_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool ours(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

Result<fs::path> staging_parent(const fs::path& extensions) {
  std::error_code ec;
  // Resolving links first gives the parent of the real folder. The parent of a link could lie on
  // another file system, where a rename would fail.
  const fs::path resolved = fs::canonical(extensions, ec);
  if (ec) return fail(ec.message());
  return resolved.parent_path();
}

Result<platform::TempFolder> make_staging_folder(const fs::path& parent) {
  return platform::TempFolder::create_in(parent, for_this_process(kStagingPrefix), 0777);
}

Result<platform::TempFolder> make_download_folder(const fs::path& temp) {
  return platform::TempFolder::create_in(temp, for_this_process(kDownloadPrefix), 0700);
}

fs::path set_aside_path(const fs::path& parent, const fs::path& destination) {
  return parent / (std::string(kSetAsidePrefix) + destination.filename().string());
}

Result<void> put_in_place(const fs::path& staging, const fs::path& destination) {
  struct stat info {};
  // lstat also finds a dangling link, which then goes through the swap. With nothing there, the
  // rename refuses to replace whatever may have appeared since this look.
  if (::lstat(destination.c_str(), &info) != 0) {
    const int error = platform::rename_without_replacing(AT_FDCWD, staging, AT_FDCWD, destination);
    if (error != 0) return fail(os_error(error));
    return {};
  }
  // The staging folder's parent must be the one later given to put_back_set_aside, or an
  // interrupted swap would not be found.
  const fs::path aside = set_aside_path(staging.parent_path(), destination);
  const auto swapped =
      platform::swap_folders({AT_FDCWD, staging}, {AT_FDCWD, aside}, {AT_FDCWD, destination});
  if (!swapped) return fail(swapped.error().reason);
  // After the renames the previous folder is set aside; it goes where the
  // staging folder was, for its holder to remove. Should that fail, the next
  // run finds it set aside with its place taken and removes it.
  if (::lstat(aside.c_str(), &info) == 0) ::rename(aside.c_str(), staging.c_str());
  return {};
}

void put_back_set_aside(const fs::path& parent, const fs::path& extensions) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name that is just the prefix would make the place the extensions folder itself.
    if (!name.starts_with(kSetAsidePrefix) || name.size() == kSetAsidePrefix.size() || !ours(it->path())) continue;
    // Undoes set_aside_path: what follows the prefix is the folder's name in the extensions
    // folder.
    const fs::path place = extensions / name.substr(kSetAsidePrefix.size());
    struct stat info {};
    if (::lstat(place.c_str(), &info) == 0) {
      // The new folder went in before the run ended: this is the old one.
      static_cast<void>(remove_tree(it->path()));
    } else if (const int error = platform::rename_without_replacing(AT_FDCWD, it->path(), AT_FDCWD, place);
               error == 0) {
      logging::warn(logging::targets::installer, "Put back {}, which an interrupted install had set aside",
                    path_text(place));
    } else {
      logging::error(logging::targets::installer, "Could not put back {} from {}: {}", path_text(place),
                     path_text(it->path()), os_error(error));
    }
  }
}

Result<void> move_out_and_remove(const fs::path& folder, const fs::path& parent) {
  auto aside = platform::TempFolder::create_in(parent, for_this_process(kRemovingPrefix), 0700);
  if (!aside) return fail(aside.error());
  const fs::path target = aside->path() / "extension";
  // One rename takes the whole folder out, so CEP cannot meet it half deleted. If the rename
  // fails, the folder is still where it was; if the removal below fails, it has already left.
  if (::rename(folder.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  return aside->remove();
}

void sweep_leftovers(const fs::path& parent, const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // No process id is looked at here: the caller holds the install lock, so these folders belong
    // to runs that have ended.
    if ((name.starts_with(kStagingPrefix) || name.starts_with(kRemovingPrefix)) && ours(it->path()))
      static_cast<void>(remove_tree(it->path()));
  }
  // Opening this listing resets the error code, so trouble in the first loop does not stop the
  // second.
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = download_owner(it->path().filename().string());
    // Downloads of other live processes must stay. An id since reused by another process also
    // counts as running, which merely leaves the folder for a later sweep.
    if (owner && *owner != ::getpid() && !still_running(*owner) && ours(it->path()))
      static_cast<void>(remove_tree(it->path()));
  }
}

}  // namespace foldmix::installer
