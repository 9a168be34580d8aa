#include "installer/staging.hpp"

#include "common/unique_fd.hpp"
#include "platform/folder_exchange.hpp"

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

std::string for_this_process(std::string_view prefix) { return fmt::format("{}{}-", prefix, ::getpid()); }

// Falls back to two renames where the file system cannot exchange names:
// the old folder to the staging path's twin, the new one in, and the old
// one back when that fails.
int exchange_by_renames(const fs::path& staging, const fs::path& destination) {
  const fs::path aside = staging.string() + ".old";
  if (::rename(destination.c_str(), aside.c_str()) != 0) return errno;
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::rename(aside.c_str(), destination.c_str());
    return error;
  }
  return ::rename(aside.c_str(), staging.c_str()) == 0 ? 0 : errno;
}

int exchange_folders(const fs::path& staging, const fs::path& destination) {
  const int error = platform::exchange_names(AT_FDCWD, staging, AT_FDCWD, destination);
  if (!platform::rename_flag_unsupported(error)) return error;
  return exchange_by_renames(staging, destination);
}

int rename_into_free_name(const fs::path& from, const fs::path& to) {
  const int error = platform::rename_exclusive(AT_FDCWD, from, AT_FDCWD, to);
  if (!platform::rename_flag_unsupported(error)) return error;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The process id in a download folder's name, after the prefix.
std::optional<pid_t> download_owner(std::string_view name) {
  if (!name.starts_with(kDownloadPrefix)) return std::nullopt;
  name.remove_prefix(kDownloadPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

bool still_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool ours(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

Result<fs::path> staging_parent(const fs::path& extensions) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(extensions, ec);
  if (ec) return fail(ec.message());
  return resolved.parent_path();
}

Result<platform::TempFolder> make_staging_folder(const fs::path& parent) {
  return platform::TempFolder::create_in(parent, for_this_process(kStagingPrefix), 0777);
}

Result<platform::TempFolder> make_download_folder() {
  return platform::TempFolder::create(for_this_process(kDownloadPrefix));
}

Result<void> put_in_place(const fs::path& staging, const fs::path& destination) {
  struct stat info {};
  const bool occupied = ::lstat(destination.c_str(), &info) == 0;
  const int error = occupied ? exchange_folders(staging, destination) : rename_into_free_name(staging, destination);
  if (error != 0) return fail(os_error(error));
  return {};
}

Result<void> move_out_and_remove(const fs::path& folder, const fs::path& parent) {
  auto aside = platform::TempFolder::create_in(parent, for_this_process(kRemovingPrefix), 0700);
  if (!aside) return fail(aside.error());
  const fs::path target = aside->path() / "extension";
  if (::rename(folder.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  return aside->remove();
}

void sweep_leftovers(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.starts_with(kStagingPrefix) || name.starts_with(kRemovingPrefix)) && ours(it->path())) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = download_owner(it->path().filename().string());
    if (owner && *owner != ::getpid() && !still_running(*owner) && ours(it->path())) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace foldmix::installer
