#pragma once

// A process-wide logging facade: one logger slot, a maximum level, and
// records that carry level, target and an already formatted message.

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace foldmix::logging {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// The facade's maximum level; Off discards everything.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_text(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Installs the process's logger. Only the first call takes effect; later ones
// return false and leave the installed logger in place.
bool set_logger(std::unique_ptr<Logger> logger);

void set_max_level(LevelFilter filter);
LevelFilter max_level();

// Whether a record of this level passes the maximum level.
bool passes(Level level);

void log(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!passes(level)) return;
  log(level, target, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace foldmix::logging
