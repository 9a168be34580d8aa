#include "platform/desktop.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/home.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDesktopKey = "XDG_DESKTOP_DIR";
constexpr std::string_view kHomeVariable = "$HOME";

// What may stand around the parts of a user-dirs.dirs line.
constexpr std::string_view kLineBlanks = " \t\r";

// What an assignment's double-quoted value names: a path below the home
// folder ("$HOME" or "$HOME/...") or an absolute path, with its backslash
// escapes resolved. Nothing for any other value, including one holding
// something a shell would expand or that cannot be in a path.
std::optional<fs::path> folder_from_value(std::string_view quoted, const fs::path& home) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  const bool below_home = inner.starts_with(kHomeVariable);
  if (below_home) inner.remove_prefix(kHomeVariable.size());
  std::string text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\') {
      if (++i == inner.size()) return std::nullopt;
      c = inner[i];
    } else if (c == '"' || c == '$' || c == '`') {
      return std::nullopt;
    }
    if (c == '\0') return std::nullopt;
    text.push_back(c);
  }
  if (!below_home) {
    if (!text.starts_with('/')) return std::nullopt;
    return fs::path(text);
  }
  // "$HOMEWORK" would be another variable.
  if (!text.empty() && !text.starts_with('/')) return std::nullopt;
  const auto rest = text.find_first_not_of('/');
  return rest == std::string::npos ? home : home / text.substr(rest);
}

// The folder one line assigns, or nothing when the line is not such an
// assignment.
std::optional<fs::path> desktop_from_line(std::string_view line, const fs::path& home) {
  line = trim_blanks(line, kLineBlanks);
  if (!line.starts_with(kDesktopKey)) return std::nullopt;
  line = trim_blanks(line.substr(kDesktopKey.size()), kLineBlanks);
  if (!line.starts_with('=')) return std::nullopt;
  return folder_from_value(trim_blanks(line.substr(1), kLineBlanks), home);
}

#if !defined(__APPLE__)
fs::path user_dirs_file(const fs::path& home, std::string_view config_home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (config_home.starts_with('/')) return fs::path(config_home) / "user-dirs.dirs";
  return home / ".config/user-dirs.dirs";
}
#endif

// The parts of an absolute path, without empty ones (a final '/'); nothing
// when a part is "." or "..", which the walk below does not take.
std::optional<std::vector<std::string>> plain_parts(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    parts.push_back(part.string());
  }
  return parts;
}

// One folder on the way, open: it must be the owner's and no one else's to
// write.
Result<void> check_owned(int fd, const fs::path& shown, uid_t owner) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(fmt::format("{}: {}", path_text(shown), os_error(errno)));
  if (info.st_uid != owner) return fail(fmt::format("{} belongs to user id {}", path_text(shown), info.st_uid));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("{} can be written by other users", path_text(shown)));
  return {};
}

// Why `name` in the open folder `at` could not be opened as a folder.
std::string why_not_opened(int at, const std::string& name, const fs::path& shown, int error) {
  struct stat info {};
  if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    return fmt::format("{} is a symbolic link", path_text(shown));
  return fmt::format("{}: {}", path_text(shown), os_error(error));
}

}  // namespace

std::optional<fs::path> desktop_from_user_dirs(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto folder = desktop_from_line(text.substr(0, end), home)) found = std::move(folder);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

std::optional<fs::path> desktop_dir(const std::optional<fs::path>& home, [[maybe_unused]] std::string_view config_home) {
  if (!home) return std::nullopt;
#if !defined(__APPLE__)
  // Any file that cannot be read, or holds more than kMaxUserDirsBytes, is
  // as good as none.
  const SmallFileRules rules{.max_bytes = kMaxUserDirsBytes, .too_large = "too large"};
  if (auto text = read_small_file(user_dirs_file(*home, config_home), rules))
    if (auto folder = desktop_from_user_dirs(*text, *home)) return folder;
#endif
  return *home / "Desktop";
}

std::optional<DesktopFolder> desktop_dir_from_environment() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const auto home = home_dir();
  auto desktop = desktop_dir(home, config_home != nullptr ? config_home : "");
  if (!desktop) return std::nullopt;
  if (::geteuid() == 0) return roots_desktop(*desktop, *home, 0);
  return DesktopFolder(std::move(*desktop));
}

Result<void> check_own_desktop(const fs::path& desktop, const fs::path& home, uid_t owner) {
  if (!desktop.is_absolute()) return fail(fmt::format("{} is not an absolute path", path_text(desktop)));
  const auto parts = plain_parts(desktop);
  if (!parts) return fail(fmt::format("{} names a folder through . or ..", path_text(desktop)));
  const auto home_parts = home.is_absolute() ? plain_parts(home) : std::nullopt;
  const bool below_home = home_parts && parts->size() >= home_parts->size() &&
                          std::equal(home_parts->begin(), home_parts->end(), parts->begin());

  // The walk starts at the home folder, or at "/", which is then checked
  // like every part after it.
  fs::path shown = below_home ? home : fs::path("/");
  UniqueFd here(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below_home ? 0 : O_NOFOLLOW)));
  if (!here) return fail(fmt::format("{}: {}", path_text(shown), os_error(errno)));
  if (!below_home)
    if (auto checked = check_owned(here.get(), shown, owner); !checked) return checked;
  for (std::size_t at = below_home ? home_parts->size() : 0; at < parts->size(); ++at) {
    const std::string& name = (*parts)[at];
    shown /= name;
    UniqueFd next(::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      if (error == ENOENT) return {};
      return fail(why_not_opened(here.get(), name, shown, error));
    }
    if (auto checked = check_owned(next.get(), shown, owner); !checked) return checked;
    here = std::move(next);
  }
  return {};
}

DesktopFolder roots_desktop(const fs::path& desktop, const fs::path& home, uid_t owner) {
  auto own = check_own_desktop(desktop, home, owner);
  if (own) return DesktopFolder(desktop);
  return DesktopFolder(home, fmt::format(kNotRootsDesktop, path_text(desktop), own.error(), path_text(home)));
}

}  // namespace foldmix::platform
