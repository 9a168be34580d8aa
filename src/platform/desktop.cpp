#include "platform/desktop.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "platform/home.hpp"

#include <cstdlib>
#include <string>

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

std::optional<fs::path> desktop_dir_from_environment() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  return desktop_dir(home_dir(), config_home != nullptr ? config_home : "");
}

}  // namespace foldmix::platform
