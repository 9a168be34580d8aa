/*
 * Maps Illustrator major versions to CSXS versions and reads or writes PlayerDebugMode through the
 * `defaults` tool. Both tool calls keep two outcomes apart: an error when the tool could not be
 * run, and false or an empty optional when it ran without success.
 */
#include "debug_mode/csxs.hpp"

#include "common/text.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace foldmix::debug_mode {

std::string csxs_domain(unsigned version) { return fmt::format("com.adobe.CSXS.{}", version); }

std::optional<unsigned> csxs_version_for_major(std::uint32_t major) {
  // A major version outside 22 to 30 gives nothing, rather than the value of its nearest
  // neighbour.
  switch (major) {
    case 22: return 8;
    case 23: return 9;
    case 24: return 10;
    case 25: case 26: case 27: case 28: case 29: return 11;
    case 30: return 12;
    default: return std::nullopt;
  }
}

Result<bool> write_debug_mode(const platform::Tools& tools, std::string_view domain, std::string_view value) {
  auto status = platform::run_tool(
      tools, "defaults", {"write", std::string(domain), std::string(kDebugModeKey), std::string(value)});
  if (!status) return fail(fmt::format("Failed to run defaults command: {}", status.error()));
  return status->success();
}

Result<std::optional<std::string>> read_debug_mode(const platform::Tools& tools, std::string_view domain) {
  // The value is one short word; anything longer is not "1" either.
  constexpr std::size_t kMaxValueBytes = 4096;
  auto run = platform::run_tool_capture(tools, "defaults", {"read", std::string(domain), std::string(kDebugModeKey)},
                                        kMaxValueBytes);
  if (!run) return fail(fmt::format("Failed to run defaults command: {}", run.error()));
  if (!run->status.success()) return std::optional<std::string>();
  // Trimming removes the line end of the tool's output, so "1\n" compares equal to "1".
  return trim_white_space(lossy_utf8(run->out));
}

}  // namespace foldmix::debug_mode
