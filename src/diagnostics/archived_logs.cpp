/*
 * Finds the log files and opens each under the link rules for collected files, keeping a failed
 * open as a result with its reason. visit_log_files walks the installer's two logs, then the CSXS
 * folder, and passes each one found to a callback. left_out_log_files runs that same walk and
 * keeps just the failures, so its list follows the same order and the same rules.
 */
#include "diagnostics/archived_logs.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "diagnostics/collected_file.hpp"
#include "logging/installer_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

// The file `name` in the open folder `folder` (AT_FDCWD with an absolute
// name) as the archive would take it; nothing when there is no such name or
// it is a folder.
std::optional<Result<RegularFile>> open_log_file(int folder, const std::string& name) {
  struct stat info {};
  // Other lookup errors fall through: `info` starts zeroed, so the folder test is false and the
  // open below supplies the reason.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  return open_regular_file_at(folder, name, kCollectedFile);
}

void visit_installer_logs(const installer::Places& places, const std::function<void(LogFile&)>& visit) {
  const auto current = installer_log_file(places);
  fs::path previous = current;
  // Only the last extension is replaced: a name ending in ".log" ends in ".log.old" here.
  previous.replace_extension("log.old");
  for (const fs::path& path : {current, previous}) {
    auto opened = open_log_file(AT_FDCWD, path.native());
    if (!opened) continue;
    LogFile log{"installer_logs/" + lossy_utf8(path.filename().native()), std::move(*opened), path == current};
    visit(log);
  }
}

void visit_csxs_logs(const installer::Places& places, const std::function<void(LogFile&)>& visit) {
  const fs::path folder_path = places.csxs_logs();
  const UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  const auto names = names_in(folder.get(), ".");
  if (!names) return;
  for (const std::string& name : *names) {
    // Opened relative to the held descriptor, so a folder swapped in at the same path meanwhile is
    // not read.
    auto opened = open_log_file(folder.get(), name);
    if (!opened) continue;
    LogFile log{"csxs_logs/" + lossy_utf8(name), std::move(*opened)};
    visit(log);
  }
}

}  // namespace

fs::path installer_log_file(const installer::Places& places) { return places.log_folder() / logging::kLogFileName; }

void visit_log_files(const Result<installer::Places>& places, const std::function<void(LogFile&)>& visit) {
  if (!places) return;
  visit_installer_logs(*places, visit);
  visit_csxs_logs(*places, visit);
}

std::vector<LeftOutFile> left_out_log_files(const Result<installer::Places>& places) {
  std::vector<LeftOutFile> left_out;
  visit_log_files(places, [&left_out](LogFile& log) {
    if (!log.opened) left_out.push_back({log.entry, log.opened.error()});
  });
  return left_out;
}

}  // namespace foldmix::diagnostics
