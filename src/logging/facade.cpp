/*
 * Lets a record through two gates, the maximum level and then the installed logger's own enabled
 * check, before the logger sees it. Both the level and the logger pointer are atomics that start
 * out closed: Off and null.
 */
#include "logging/facade.hpp"

#include <atomic>

namespace foldmix::logging {
namespace {

std::atomic<Logger*> installed_logger{nullptr};
std::atomic<LevelFilter> current_max_level{LevelFilter::Off};

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

bool set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // The logger lives for the rest of the process, like the slot that holds it.
  if (!installed_logger.compare_exchange_strong(expected, logger.get())) return false;
  // Given up only after the exchange succeeded; a rejected logger is still owned here and
  // destroyed on return.
  logger.release();
  return true;
}

void set_max_level(LevelFilter filter) { current_max_level.store(filter); }

LevelFilter max_level() { return current_max_level.load(); }

// Lower numbers are more severe: at Warn (2), Error (1) passes and Info (3) does not.
bool passes(Level level) { return static_cast<int>(level) <= static_cast<int>(max_level()); }

void log(Level level, std::string_view target, std::string_view message) {
  if (!passes(level)) return;
  Logger* logger = installed_logger.load();
  if (logger == nullptr || !logger->enabled(level)) return;
  logger->log(Record{level, target, message});
}

}  // namespace foldmix::logging
