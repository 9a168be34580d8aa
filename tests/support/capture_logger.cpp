/*
 * Creates the capturing logger, hands its ownership to the logging facade and keeps a plain
 * pointer for later calls.
 */
#include "support/capture_logger.hpp"

namespace foldmix::testing {

CaptureLogger& captured_log() {
  static CaptureLogger* logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    CaptureLogger* raw = owned.get();
    logging::set_logger(std::move(owned));
    logging::set_max_level(logging::LevelFilter::Debug);
    return raw;
  }();
  return *logger;
}

}  // namespace foldmix::testing
