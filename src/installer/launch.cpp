#include "installer/launch.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace foldmix::installer {

Result<void> launch_illustrator(const std::string& path) {
  constexpr auto kTarget = logging::targets::installer;
  logging::info(kTarget, "Launching Illustrator via open -a {}", path);
  auto status = platform::run_tool("open", {"-a", path});
  if (!status) {
    std::string message = fmt::format("Failed to launch Illustrator: {}", status.error());
    logging::error(kTarget, "{}", message);
    return fail(message);
  }
  if (!status->success()) {
    std::string message = fmt::format("open -a exited with status {}", status->code_or_minus_one());
    logging::error(kTarget, "{}", message);
    return fail(message);
  }
  logging::info(kTarget, "Illustrator launched successfully");
  return {};
}

}  // namespace foldmix::installer
