#include "installer/launch.hpp"

#include "common/text.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace foldmix::installer {
namespace {

// `open` says why it failed in a line or two; more is read and dropped.
constexpr std::size_t kMaxReasonBytes = 2048;

// What `open` wrote to its standard error, as one line: its lines, trimmed,
// joined by blanks.
std::string reason_of(std::string_view errors) {
  std::string reason;
  while (!errors.empty()) {
    const auto end = errors.find('\n');
    const std::string line = trim_white_space(errors.substr(0, end));
    if (!line.empty()) reason += (reason.empty() ? "" : " ") + line;
    if (end == std::string_view::npos) break;
    errors.remove_prefix(end + 1);
  }
  return lossy_utf8(reason);
}

}  // namespace

Result<void> launch_illustrator(const platform::Tools& tools, const std::string& path) {
  constexpr auto kTarget = logging::targets::installer;
  logging::info(kTarget, "Launching Illustrator via open -a {}", path);
  // Its standard error is read here: a run for another user would send it
  // to /dev/null, and with it the reason it failed. The application it
  // starts may hold the same stream (the Linux stand-in's does) and is not
  // waited for.
  auto run = platform::run_tool_capture_own_errors(tools, "open", {"-a", path}, kMaxReasonBytes);
  if (!run) return logging::logged_failure(kTarget, fmt::format("Failed to launch Illustrator: {}", run.error()));
  if (!run->status.success()) {
    std::string failure = fmt::format("open -a exited with status {}", run->status.code_or_minus_one());
    if (const std::string reason = reason_of(run->errors); !reason.empty()) failure += ": " + reason;
    return logging::logged_failure(kTarget, failure);
  }
  logging::info(kTarget, "Illustrator launched successfully");
  return {};
}

}  // namespace foldmix::installer
