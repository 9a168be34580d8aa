// The diagnostic archive: the report, both installer log generations and
// the CEP runtime's log files, packed into a new ZIP on the Desktop.

#include "common/build_settings.hpp"
#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/files.hpp"
#include "diagnostics/zip_writer.hpp"
#include "logging/facade.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/desktop.hpp"
#include "platform/home.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace foldmix::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::diagnostics;
constexpr const char* kCsxsLogFolder = "Library/Logs/CSXS";
constexpr std::size_t kChunkBytes = 64 * 1024;
// Names tried in one second before giving up: foldmix.<time>.zip, then
// foldmix.<time>-2.zip up to -100.
constexpr int kMaxNameTries = 100;

struct CreatedFile {
  UniqueFd fd;
  fs::path path;
};

std::string candidate_name(const std::string& first, int attempt) {
  if (attempt == 1) return first;
  const std::string stem = first.substr(0, first.size() - std::string_view(".zip").size());
  return stem + "-" + std::to_string(attempt) + ".zip";
}

// Creates a new archive file, readable by its owner alone: it holds logs and
// paths of the user's. An existing file, or a link, is never opened.
Result<CreatedFile> create_archive_file(const fs::path& desktop, Clock::time_point now) {
  const std::string first = archive_name(now);
  for (int attempt = 1;; ++attempt) {
    fs::path path = desktop / candidate_name(first, attempt);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const int error = errno;
    if (fd.get() < 0 && error == EEXIST && attempt < kMaxNameTries) continue;
    logging::info(kTarget, "Creating diagnostic zip at {}", path_text(path));
    if (fd.get() < 0) return fail("Failed to create zip file: " + os_error(error));
    return CreatedFile{std::move(fd), std::move(path)};
  }
}

// Removes the file unless told to keep it: a half-written archive is not
// left behind for the user to send.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!kept_) ::unlink(path_.c_str());
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Adds one opened file as the entry `name`, streamed in chunks. One that
// ends early (it was cut while being read) keeps the bytes read until then.
void add_file(ZipWriter& zip, const std::string& name, const RegularFile& file) {
  if (!zip.start_entry(name, file.size)) return;
  std::string chunk(kChunkBytes, '\0');
  for (auto remaining = static_cast<std::uintmax_t>(file.size); remaining > 0;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, chunk.size()));
    auto got = read_some(file.fd.get(), chunk.data(), wanted);
    if (!got || *got == 0) return;
    if (!zip.write(std::string_view(chunk.data(), *got))) return;
    remaining -= *got;
  }
}

// A log that is missing, no regular file or a link is left out.
void add_installer_logs(ZipWriter& zip) {
  auto current = logging::log_file_path();
  if (!current) return;
  fs::path previous = *current;
  previous.replace_extension("log.old");
  for (const fs::path& log : {*current, previous}) {
    if (auto file = open_regular_file(log, kCollectedFile))
      add_file(zip, "installer_logs/" + lossy_utf8(log.filename().native()), *file);
  }
}

// Every regular file directly in the CEP runtime's log folder, in listing
// order. The folder is read through one descriptor, and neither it nor any
// entry may be a symbolic link: a link could lead anywhere on the disk.
void add_csxs_logs(ZipWriter& zip) {
  const auto home = platform::home_dir();
  const fs::path folder_path = home ? *home / kCsxsLogFolder : fs::path("/") / kCsxsLogFolder;
  const UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  const auto names = names_in(folder.get(), ".");
  if (!names) return;
  for (const std::string& name : *names) {
    if (auto file = open_regular_file_at(folder.get(), name, kCollectedFile))
      add_file(zip, "csxs_logs/" + lossy_utf8(name), *file);
  }
}

}  // namespace

Result<fs::path> write_archive(const fs::path& desktop, std::string_view report_text, Clock::time_point now) {
  auto created = create_archive_file(desktop, now);
  if (!created) return fail(created.error());
  RemoveUnlessKept partial(created->path);

  auto zip = ZipWriter::begin(created->fd.get(), Clock::to_time_t(now));
  if (!zip) return fail("Failed to create zip file: " + zip.error());
  if (auto started = zip->start_entry(kReportEntry, static_cast<std::int64_t>(report_text.size())); !started)
    return fail("Failed to add report to zip: " + started.error());
  if (auto written = zip->write(report_text); !written)
    return fail("Failed to write report to zip: " + written.error());

  add_installer_logs(*zip);
  add_csxs_logs(*zip);

  if (auto finished = zip->finish(); !finished) return fail("Failed to finalize zip: " + finished.error());
  if (const int error = created->fd.close(); error != 0) return fail("Failed to finalize zip: " + os_error(error));
  partial.keep();
  logging::info(kTarget, "Diagnostic zip created: {}", path_text(created->path));
  return std::move(created->path);
}

Result<std::string> collect_and_package(const std::optional<fs::path>& desktop, const fs::path& applications_dir,
                                        Clock::time_point now) {
  const std::string report = render_report(gather_report(applications_dir), now);
  if (!desktop) return fail(std::string(kNoDesktop));
  auto path = write_archive(*desktop, report, now);
  if (!path) return fail(path.error());
  return path_text(*path);
}

Result<std::string> collect_and_package() {
  return collect_and_package(platform::desktop_dir(), build::kApplicationsDir, Clock::now());
}

}  // namespace foldmix::diagnostics
