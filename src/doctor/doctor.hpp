#pragma once

// The installation check ("doctor"): whether Illustrator and the installed
// extension are in the shape CEP needs to load the extension. Each check has
// a fixed identifier, a status, a one-line summary and, unless it passed or
// was skipped, a one-line fix. Used by the command-line tool and the menu.

#include "common/build_settings.hpp"
#include "installer/places.hpp"
#include "installer/package_trust.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::doctor {

// skip: the check cannot apply (nothing installed to look at); it neither
// passes nor fails.
enum class Status { ok, warn, fail, skip };

struct Check {
  // "illustrator", "extension", "copies", "marker", "host-range", "runtime", "debug-mode", "readable",
  // "intact" or "signature".
  std::string_view id;
  Status status = Status::ok;
  std::string summary;
  std::optional<std::string> fix;  // present for warn and fail
};

// "ok", "warn", "fail" or "skip".
std::string_view status_name(Status status);

// What the installed extension's signature is judged by: the keys the
// build pins, the time certificates are checked at, and the roots (PEM
// text, besides the system's) a timestamp's authority must chain to.
struct Trust {
  installer::PackagePins pins = installer::build_package_pins();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::string_view timestamp_roots = build::kTimestampRoots;
};

// Runs every check, always all of them and in the order of the identifiers
// above, on the user's `places` and the Illustrators in `applications_dir`.
// Without places (no home folder) the extension check fails and says why.
// Only reads: the disk, and the CSXS preferences through `defaults`.
std::vector<Check> check_installation(const Result<installer::Places>& places,
                                      const std::filesystem::path& applications_dir = build::kApplicationsDir,
                                      const Trust& trust = {});

// The folders holding the extension besides the one the checks look at
// (the installer's own, else the first), as the `copies` check counts them.
std::vector<std::filesystem::path> extra_copies(const Result<installer::Places>& places);

// {"checks":[{"id","status","summary","fix"}]}: status "ok", "warn", "fail"
// or "skip"; fix null when there is none.
nlohmann::ordered_json to_json(const std::vector<Check>& checks);

// The text form of that JSON: one line per check, "OK", "WARN", "FAIL" or
// "SKIP" and the summary, the fix indented on the line below. No final
// line end.
std::string report_text(const nlohmann::ordered_json& report);

// Whether the report's JSON holds a failed check.
bool reports_failure(const nlohmann::ordered_json& report);

}  // namespace foldmix::doctor
