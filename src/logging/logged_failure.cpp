/*
 * Logs a message with its braces kept literal, then moves it into the returned failure.
 */
#include "logging/logged_failure.hpp"

#include "logging/facade.hpp"

namespace foldmix::logging {

Error logged_failure(std::string_view target, std::string message) {
  error(target, "{}", message);
  return fail(std::move(message));
}

}  // namespace foldmix::logging
