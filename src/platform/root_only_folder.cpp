#include "platform/root_only_folder.hpp"

#include "common/text.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The kernel's own limit on the links met while resolving one path.
constexpr int kMaxLinks = 40;

Error os_failure(const fs::path& shown, int error) {
  return fail(fmt::format("{}: {}", path_text(shown), os_error(error)));
}

// One folder on the way; `end` for the folder itself, which no one else may
// write even when it is sticky.
Result<void> check_folder(int fd, const fs::path& shown, bool end) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_failure(shown, errno);
  if (info.st_uid != 0) return fail(fmt::format("{} belongs to user id {}", path_text(shown), info.st_uid));
  const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  if (others_write && (end || !sticky))
    return fail(fmt::format("{} can be changed by users other than root", path_text(shown)));
  return {};
}

// Puts the parts of `path` before those still ahead, leaving out its root
// and empty or "." parts.
void put_ahead(std::deque<std::string>& ahead, const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  ahead.insert(ahead.begin(), parts.begin(), parts.end());
}

// The walk from "/" to the folder: the folders reached, each open, and the
// parts still ahead (a link's target is put in front of them).
class Walk {
 public:
  Result<void> run(const fs::path& folder);

 private:
  struct Reached {
    UniqueFd fd;
    fs::path shown;
  };

  Result<void> enter(const std::string& name);
  Result<void> follow(const std::string& name, const fs::path& shown, const struct stat& link);

  std::vector<Reached> reached_;
  std::deque<std::string> ahead_;
  int links_ = 0;
};

Result<void> Walk::run(const fs::path& folder) {
  UniqueFd root(::open("/", kOpenFolder));
  if (!root) return os_failure("/", errno);
  if (auto checked = check_folder(root.get(), "/", false); !checked) return checked;
  reached_.push_back({std::move(root), "/"});
  put_ahead(ahead_, folder);
  while (!ahead_.empty()) {
    const std::string name = std::move(ahead_.front());
    ahead_.pop_front();
    if (auto entered = enter(name); !entered) return entered;
  }
  return check_folder(reached_.back().fd.get(), reached_.back().shown, true);
}

// Every folder reached is a real one, so ".." is the one reached before it.
Result<void> Walk::enter(const std::string& name) {
  if (name == "..") {
    if (reached_.size() > 1) reached_.pop_back();
    return {};
  }
  const Reached& here = reached_.back();
  const fs::path shown = here.shown / name;
  UniqueFd fd(::openat(here.fd.get(), name.c_str(), kOpenFolder));
  if (!fd) {
    const int error = errno;
    struct stat info {};
    if (::fstatat(here.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      return follow(name, shown, info);
    return os_failure(shown, error);
  }
  if (auto checked = check_folder(fd.get(), shown, false); !checked) return checked;
  reached_.push_back({std::move(fd), shown});
  return {};
}

// The link sits in a folder already accepted: as root owns it, no one else
// can replace it there.
Result<void> Walk::follow(const std::string& name, const fs::path& shown, const struct stat& link) {
  if (link.st_uid != 0)
    return fail(fmt::format("{} is a symbolic link that belongs to user id {}", path_text(shown), link.st_uid));
  if (++links_ > kMaxLinks) return os_failure(shown, ELOOP);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(reached_.back().fd.get(), name.c_str(), target.data(), target.size());
  if (length < 0) return os_failure(shown, errno);
  if (length == 0) return os_failure(shown, ENOENT);
  if (static_cast<std::size_t>(length) >= target.size()) return os_failure(shown, ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(length));
  const fs::path to(target);
  if (to.is_absolute()) reached_.erase(std::next(reached_.begin()), reached_.end());
  put_ahead(ahead_, to);
  return {};
}

}  // namespace

Result<void> check_root_only_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return fail(fmt::format("{} is not an absolute path", path_text(folder)));
  return Walk().run(folder);
}

}  // namespace foldmix::platform
