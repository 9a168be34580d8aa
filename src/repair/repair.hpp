#pragma once

// Repairing the installation: the installation check, then what it found
// mended where the installer can: the debug mode switched back on, changed,
// missing or unreadable files put back by reinstalling the installed
// version, extra copies of the extension moved out of the extensions
// folders. Each step is reported, done or not, then the check runs again.

#include "common/build_settings.hpp"
#include "doctor/doctor.hpp"
#include "platform/http.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace foldmix::repair {

struct RepairReport {
  std::vector<std::string> actions;   // one line per step, in the order taken
  std::vector<doctor::Check> checks;  // the installation check afterwards
};

// Whether a repair would change anything for these checks.
bool can_repair(const std::vector<doctor::Check>& checks);

// Checks `places` and the Illustrators in `applications_dir`, repairs what
// can be repaired and checks again. A reinstall takes the installed
// version's kept package (none, and nothing changes, when that cannot be
// read), or asks the version service at `api_base` (through `http`) for the
// latest when nothing is kept.
RepairReport repair_installation(const Result<installer::Places>& places,
                                 const std::filesystem::path& applications_dir = build::kApplicationsDir,
                                 std::string_view api_base = build::kApiBase, const platform::HttpOptions& http = {});

// {"actions":[...], "checks":[...]}, the checks as doctor::to_json has them.
nlohmann::ordered_json to_json(const RepairReport& report);

// The text form: the actions one per line ("Nothing to repair" when none),
// an empty line, then the check's report. No final line end.
std::string report_text(const nlohmann::ordered_json& report);

// Whether a check still fails after the repair.
bool reports_failure(const nlohmann::ordered_json& report);

}  // namespace foldmix::repair
