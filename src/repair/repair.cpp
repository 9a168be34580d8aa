/*
 * Turns the findings of an installation check into repair steps and reports how they went.
 * repair_installation checks once, lets the small predicates choose the steps from that result,
 * runs them in a fixed order and checks again. The steps share one list of actions, to which they
 * add their outcome, good or bad; a step that reports an error does not keep the later ones from
 * running. to_json writes the report, and report_text works from that JSON form.
 */
#include "repair/repair.hpp"

#include "common/text.hpp"
#include "debug_mode/debug_mode.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "installer/restore.hpp"
#include "installer/set_aside_copy.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace foldmix::repair {
namespace fs = std::filesystem;
using doctor::Check;
using doctor::Status;
namespace {

constexpr auto kTarget = logging::targets::repair;
constexpr std::string_view kNothingToRepair = "Nothing to repair";

// An id that is not among the checks matches no status, so an absent check never asks for a
// repair.
bool has(const std::vector<Check>& checks, std::string_view id, std::initializer_list<Status> statuses) {
  return std::ranges::any_of(checks, [&](const Check& check) {
    return check.id == id && std::ranges::find(statuses, check.status) != statuses.end();
  });
}

// Files to put back: changed, missing or unreadable ones, a manifest that
// cannot be used, a marker that disagrees. Nothing when nothing is installed
// (the file checks are then skipped): a repair does not install.
bool files_need_reinstall(const std::vector<Check>& checks) {
  // This has to be tested first: a skip here overrules the checks below, so even a marker warning
  // then leads to no reinstall.
  if (has(checks, "readable", {Status::skip})) return false;
  return has(checks, "intact", {Status::fail}) || has(checks, "readable", {Status::fail}) ||
         has(checks, "marker", {Status::warn}) || has(checks, "extension", {Status::fail});
}

// A warning is enough here, unlike for the file checks, where only the marker counts at that
// level.
bool debug_mode_off(const std::vector<Check>& checks) {
  return has(checks, "debug-mode", {Status::fail, Status::warn});
}

bool extra_copies(const std::vector<Check>& checks) { return has(checks, "copies", {Status::warn}); }

void set_aside_extra_copies(const Result<installer::Places>& places, std::vector<std::string>& actions) {
  // The check only told that there are extra copies; which folders they are is asked here. One
  // that cannot be moved gets its own line, and the loop goes on to the next.
  for (const fs::path& folder : doctor::extra_copies(places)) {
    auto moved = places ? installer::set_aside_copy(*places, folder) : fail(places.error());
    actions.push_back(moved ? fmt::format("Moved the extra copy {} to {}", path_text(folder), path_text(*moved))
                            : fmt::format("Could not move the extra copy {}: {}", path_text(folder), moved.error()));
  }
}

void reinstall(const installer::Places& places, std::string_view api_base, const platform::HttpOptions& http,
               std::vector<std::string>& actions) {
  // Whatever is kept, the installed version's kept copy or nothing: never
  // another version, and never the service's over what the installer kept.
  if (!installer::read_kept_versions(places).none()) {
    auto reinstalled = installer::reinstall_current_version(places);
    actions.push_back(reinstalled ? fmt::format("Reinstalled version {} from its kept package", reinstalled->version)
                                  : fmt::format("Could not reinstall the extension: {}", reinstalled.error()));
    // Leaves after a failed reinstall too, so the download below is tried only when nothing at all
    // is kept.
    return;
  }
  auto installed = installer::install_latest(places, api_base, http);
  actions.push_back(installed
                        ? fmt::format("Reinstalled version {} from the Foldmix version service", installed->version)
                        : fmt::format("Could not reinstall the extension: {}", installed.error()));
}

void switch_debug_mode_on(const installer::Places& places, const fs::path& applications_dir,
                          std::vector<std::string>& actions) {
  auto switched = debug_mode::set_debug_mode(places.tools(), true, applications_dir);
  // On success the line reported is the text set_debug_mode returned.
  actions.push_back(switched ? *switched : fmt::format("Could not switch the debug mode on: {}", switched.error()));
}

}  // namespace

bool can_repair(const std::vector<Check>& checks) {
  // These are the tests by which repair_installation chooses its steps. A step added there needs
  // its test here as well, or the two no longer agree.
  return files_need_reinstall(checks) || debug_mode_off(checks) || extra_copies(checks);
}

RepairReport repair_installation(const Result<installer::Places>& places, const fs::path& applications_dir,
                                 std::string_view api_base, const platform::HttpOptions& http) {
  logging::info(kTarget, "Repairing the installation");
  // The steps below are all chosen from this one result, taken before anything changes; what an
  // earlier step altered does not influence whether a later one runs.
  const auto before = doctor::check_installation(places, applications_dir);
  RepairReport report;
  // The extra copies go first, so that the reinstall and the second check
  // see the one copy CEP is to load.
  if (extra_copies(before)) set_aside_extra_copies(places, report.actions);
  if (files_need_reinstall(before)) {
    if (places)
      reinstall(*places, api_base, http, report.actions);
    else
      report.actions.push_back(fmt::format("Could not reinstall the extension: {}", places.error()));
  }
  // The debug mode check is skipped without places, so it is never off then.
  if (debug_mode_off(before) && places) switch_debug_mode_on(*places, applications_dir, report.actions);
  for (const auto& action : report.actions) logging::info(kTarget, "Repair: {}", action);
  // The report carries this second result, not the first, so it shows what is still wrong after
  // the steps.
  report.checks = doctor::check_installation(places, applications_dir);
  return report;
}

nlohmann::ordered_json to_json(const RepairReport& report) {
  // doctor::to_json puts the checks in an object of its own. Its "checks" member is moved out, so
  // that it sits beside "actions" and not one level deeper.
  nlohmann::ordered_json json = doctor::to_json(report.checks);
  nlohmann::ordered_json out{{"actions", report.actions}};
  out["checks"] = std::move(json["checks"]);
  return out;
}

std::string report_text(const nlohmann::ordered_json& report) {
  std::string out;
  // Tolerant of odd input: a missing "actions", or one that is not an array, counts as no actions,
  // and entries that are not strings are passed over.
  const auto actions = report.find("actions");
  if (actions != report.end() && actions->is_array())
    for (const auto& action : *actions)
      if (action.is_string()) out += action.get<std::string>() + "\n";
  if (out.empty()) out = fmt::format("{}\n", kNothingToRepair);
  // The actions text already ends its last line, so one more line end makes the empty line: a
  // single action "A" gives "A", an empty line, then the checks.
  return out + "\n" + doctor::report_text(report);
}

bool reports_failure(const nlohmann::ordered_json& report) { return doctor::reports_failure(report); }

}  // namespace foldmix::repair
