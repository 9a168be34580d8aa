#pragma once

// Installs a logger that keeps every record in memory, for tests that check
// what a module logged. A test binary installs it once, before any test runs.

#include "logging/facade.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace foldmix::testing {

struct CapturedRecord {
  logging::Level level;
  std::string target;
  std::string message;
};

class CaptureLogger final : public logging::Logger {
 public:
  bool enabled(logging::Level level) const override { return level != logging::Level::Trace; }
  void log(const logging::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
  }
  void flush() override {}

  std::vector<CapturedRecord> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

// The process's capturing logger, installed on first use.
CaptureLogger& captured_log();

}  // namespace foldmix::testing
