#include "logging/installer_log.hpp"

#include "logging/targets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>

namespace foldmix::logging {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOldLogFileName = "installer.log.old";

// Set at most once, by init, before any other thread exists; read-only after.
std::atomic<const fs::path*> fixed_log_file{nullptr};

void fix_log_file_path(fs::path path) {
  auto* candidate = new fs::path(std::move(path));
  const fs::path* expected = nullptr;
  if (!fixed_log_file.compare_exchange_strong(expected, candidate)) delete candidate;
}

}  // namespace

std::optional<fs::path> log_file_path() {
  if (const fs::path* fixed = fixed_log_file.load()) return *fixed;
  return std::nullopt;
}

void rotate_if_needed(const fs::path& current) {
  std::error_code ec;
  auto size = fs::file_size(current, ec);
  if (ec || size <= kRotateAboveBytes) return;
  fs::rename(current, current.parent_path() / kOldLogFileName, ec);
}

void init(const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  fs::path current = *folder / kLogFileName;
  rotate_if_needed(current);
  fix_log_file_path(current);
  set_logger(std::make_unique<FileLogger>());
  set_max_level(LevelFilter::Debug);
}

std::string format_line(const Record& record, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("[{}.{:03}] [{}] {}: {}\n", stamp, millis < 0 ? millis + 1000 : millis,
                     level_text(record.level), record.target, record.message);
}

bool FileLogger::enabled(Level level) const { return level != Level::Trace; }

void FileLogger::log(const Record& record) {
  if (!enabled(record.level)) return;
  auto path = log_file_path();
  if (!path) return;
  const std::string line = format_line(record, std::chrono::system_clock::now());
  // A symbolic link planted at the log's name would have our lines appended
  // to, or a file created at, whatever it points to: it is not followed and
  // the record is dropped. So is anything but a plain file (a FIFO would
  // block the open, and with it the caller, without O_NONBLOCK).
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  // One write per record keeps lines of concurrent threads whole.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

Level page_level(std::string_view level) {
  if (level == "error") return Level::Error;
  if (level == "warn") return Level::Warn;
  if (level == "debug") return Level::Debug;
  return Level::Info;
}

void write_log(std::string_view level, std::string_view message) {
  log(page_level(level), targets::commands, "[frontend] {}", message);
}

}  // namespace foldmix::logging
