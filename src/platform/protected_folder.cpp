/*
 * Walks from "/" to the wanted folder one name at a time, holding the last accepted folder open as
 * the starting point for the next. Each descriptor is checked before anything is opened through
 * it, and the first failure ends the walk.
 */
#include "platform/protected_folder.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW guards only the last part of a path, which is why each open is given a single name.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The owner matters even without write bits, since an owner can change the mode. Sticky folders
// get no exception: mode 1777 is refused.
Result<void> check_protected(int fd, const fs::path& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(fmt::format("{}: {}", path_text(shown), os_error(errno)));
  if (info.st_uid != 0)
    return fail(fmt::format("{} belongs to user {}, not to the administrator", path_text(shown), info.st_uid));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("{} can be changed by users other than the administrator", path_text(shown)));
  return {};
}

Result<UniqueFd> open_part(int parent, const std::string& name, const fs::path& shown) {
  UniqueFd fd(::openat(parent, name.c_str(), kOpenFolder));
  if (fd) return fd;
  // Saved first, because fstatat below may overwrite errno. That call only chooses the message;
  // the open has already failed.
  const int error = errno;
  struct stat info {};
  if (error == ELOOP || (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)))
    return fail(fmt::format("{} is a symbolic link", path_text(shown)));
  return fail(fmt::format("{}: {}", path_text(shown), os_error(error)));
}

}  // namespace

Result<ProtectedFolder> open_protected_folder(const fs::path& path) {
  // Refuses "/a/../b", which normalizes to "/b", and "/a/", whose file name is empty.
  if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename())
    return fail(fmt::format("{} is not an absolute, plain path", path_text(path)));
  UniqueFd parent(::open("/", kOpenFolder));
  if (!parent) return fail(fmt::format("/: {}", os_error(errno)));
  if (auto checked = check_protected(parent.get(), "/"); !checked) return fail(checked.error());
  fs::path shown = "/";
  for (auto part = std::next(path.begin()); part != path.end(); ++part) {
    shown /= *part;
    auto opened = open_part(parent.get(), part->string(), shown);
    if (!opened) return fail(opened.error());
    if (auto checked = check_protected(opened->get(), shown); !checked) return fail(checked.error());
    // At the last part `parent` is not replaced, so for "/opt/app" the result holds "/opt",
    // "/opt/app" and the name "app".
    if (std::next(part) == path.end())
      return ProtectedFolder{std::move(parent), std::move(*opened), part->string()};
    parent = std::move(*opened);
  }
  return fail(fmt::format("{} is not an absolute, plain path", path_text(path)));
}

}  // namespace foldmix::platform
