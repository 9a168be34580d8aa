/*
 * Switches PlayerDebugMode through the `defaults` tool in two ways. set_debug_mode detects the
 * installations, maps them to CSXS versions and writes the value once per version;
 * enable_unsigned_extensions skips detection and writes 1 to each domain in kCsxsDomains. In both,
 * a tool that cannot be run ends the work, while a write that ran without success does not stop
 * the next one.
 */
#include "debug_mode/debug_mode.hpp"

#include "common/unsigned_decimal.hpp"
#include "debug_mode/csxs.hpp"
#include "detection/detection.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <vector>

namespace foldmix::debug_mode {
namespace {

constexpr auto kTarget = logging::targets::debug_mode;

std::set<unsigned> csxs_versions(const std::vector<detection::IllustratorInfo>& installations) {
  // The set merges installations that share a CSXS version: majors 26 and 27 both give 11, which
  // is then written once.
  std::set<unsigned> versions;
  for (const auto& installation : installations) {
    auto major = major_version(installation.version);
    // An installation whose version cannot be read or is not in the table is passed over, so it
    // does not block the others.
    if (!major) continue;
    if (auto csxs = csxs_version_for_major(*major)) versions.insert(*csxs);
  }
  return versions;
}

// Writes PlayerDebugMode to the domain of each version in ascending order;
// the text names the versions written.
Result<std::string> write_debug_mode_for_each(const platform::Tools& tools, const std::set<unsigned>& versions,
                                              bool enable) {
  std::vector<std::string> written;
  for (unsigned version : versions) {
    auto ok = write_debug_mode(tools, csxs_domain(version), enable ? "1" : "0");
    // Returns at once; domains written earlier in the loop keep their new value.
    if (!ok) return fail(ok.error());
    // If 8 and 11 are tried and only 11 succeeds, the text names just CSXS.11.
    if (*ok) written.push_back(fmt::format("CSXS.{}", version));
  }
  if (written.empty()) return fail("Failed to update PlayerDebugMode for any CSXS version.");
  return fmt::format("Debug mode {} for: {}", enable ? "enabled" : "disabled", fmt::join(written, ", "));
}

}  // namespace

Result<std::string> set_debug_mode(const platform::Tools& tools, bool enable,
                                   const std::filesystem::path& applications_dir) {
  logging::info(kTarget, "Setting debug mode: enable={}", enable);
  auto installations = detection::detect_illustrator(applications_dir);
  if (!installations) return fail(installations.error());
  const auto versions = csxs_versions(*installations);
  // Reached when nothing was detected as well as when no version could be mapped; no domain has
  // been written yet.
  if (versions.empty()) return fail("Could not determine CSXS versions for the detected Illustrator installations.");
  logging::info(kTarget, "Detected CSXS versions: {{{}}}", fmt::join(versions, ", "));

  auto outcome = write_debug_mode_for_each(tools, versions, enable);
  if (outcome)
    logging::info(kTarget, "Debug mode result: {}", *outcome);
  else
    logging::error(kTarget, "Debug mode error: {}", outcome.error());
  return outcome;
}

Result<void> enable_unsigned_extensions(const platform::Tools& tools, std::string_view log_target) {
  for (std::string_view domain : kCsxsDomains) {
    auto written = write_debug_mode(tools, domain, "1");
    if (!written) return fail(written.error());
    // A failed write is only logged, so success here means that `defaults` ran for each domain,
    // not that each one took the value.
    if (*written)
      logging::info(log_target, "Set PlayerDebugMode=1 for {}", domain);
    else
      logging::debug(log_target, "defaults write for {} exited with non-zero (domain may not exist)", domain);
  }
  return {};
}

}  // namespace foldmix::debug_mode
