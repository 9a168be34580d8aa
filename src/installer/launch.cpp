#include "installer/launch.hpp"

#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace foldmix::installer {

Result<void> launch_illustrator(const platform::Tools& tools, const std::string& path) {
  constexpr auto kTarget = logging::targets::installer;
  logging::info(kTarget, "Launching Illustrator via open -a {}", path);
  auto status = platform::run_tool(tools, "open", {"-a", path});
  if (!status) return logging::logged_failure(kTarget, fmt::format("Failed to launch Illustrator: {}", status.error()));
  if (!status->success())
    return logging::logged_failure(kTarget, fmt::format("open -a exited with status {}", status->code_or_minus_one()));
  logging::info(kTarget, "Illustrator launched successfully");
  return {};
}

}  // namespace foldmix::installer
