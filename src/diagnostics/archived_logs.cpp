#include "diagnostics/archived_logs.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "diagnostics/collected_file.hpp"
#include "logging/installer_log.hpp"
#include "platform/home.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCsxsLogFolder = "Library/Logs/CSXS";

// The file `name` in the open folder `folder` (AT_FDCWD with an absolute
// name) as the archive would take it; nothing when there is no such name or
// it is a folder.
std::optional<Result<RegularFile>> open_log_file(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  return open_regular_file_at(folder, name, kCollectedFile);
}

void visit_installer_logs(const std::function<void(LogFile&)>& visit) {
  auto current = logging::log_file_path();
  if (!current) return;
  fs::path previous = *current;
  previous.replace_extension("log.old");
  for (const fs::path& path : {*current, previous}) {
    auto opened = open_log_file(AT_FDCWD, path.native());
    if (!opened) continue;
    LogFile log{"installer_logs/" + lossy_utf8(path.filename().native()), std::move(*opened), path == *current};
    visit(log);
  }
}

void visit_csxs_logs(const std::function<void(LogFile&)>& visit) {
  const auto home = platform::home_dir();
  const fs::path folder_path = home ? *home / kCsxsLogFolder : fs::path("/") / kCsxsLogFolder;
  const UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  const auto names = names_in(folder.get(), ".");
  if (!names) return;
  for (const std::string& name : *names) {
    auto opened = open_log_file(folder.get(), name);
    if (!opened) continue;
    LogFile log{"csxs_logs/" + lossy_utf8(name), std::move(*opened)};
    visit(log);
  }
}

}  // namespace

void visit_log_files(const std::function<void(LogFile&)>& visit) {
  visit_installer_logs(visit);
  visit_csxs_logs(visit);
}

std::vector<LeftOutFile> left_out_log_files() {
  std::vector<LeftOutFile> left_out;
  visit_log_files([&left_out](LogFile& log) {
    if (!log.opened) left_out.push_back({log.entry, log.opened.error()});
  });
  return left_out;
}

}  // namespace foldmix::diagnostics
