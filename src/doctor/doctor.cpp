/*
 * Gathers the detected Illustrators and the extension copies into one Findings value, then passes
 * it to a fixed list of checks and logs each outcome. The search for copies is shared with
 * extra_copies, so both agree on which copy is the installed one.
 */
#include "doctor/doctor.hpp"

#include "common/unsigned_decimal.hpp"
#include "debug_mode/csxs.hpp"
#include "doctor/checks.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <array>

namespace foldmix::doctor {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::doctor;

std::vector<DetectedIllustrator> detect(const fs::path& applications_dir) {
  std::vector<DetectedIllustrator> found;
  auto installations = detection::detect_illustrator(applications_dir);
  // A failed detection gives the same empty list as a machine without Illustrator; its error is
  // not passed on.
  if (!installations) return found;
  for (auto& info : *installations) {
    // Has to be read before the next line moves info away. A version without a usable major number
    // still yields an entry, with an empty csxs.
    const auto major = major_version(info.version);
    found.push_back({std::move(info), major ? debug_mode::csxs_version_for_major(*major) : std::nullopt});
  }
  return found;
}

// Every copy of the extension in the user's and the system-wide extensions
// folders, and the one the checks look at.
struct FoundCopies {
  std::vector<ExtensionCopy> copies;
  std::optional<ExtensionCopy> installed;
  std::optional<std::string> home_error;  // why the user's extensions folder is unknown
};

FoundCopies find_copies(const Result<installer::Places>& places) {
  FoundCopies found;
  std::vector<fs::path> dirs;
  if (places)
    dirs.push_back(places->extensions());
  else
    found.home_error = places.error();
  // The system-wide folder comes after the user's own, and is the only one searched when there are
  // no places.
  dirs.push_back(places ? places->system_extensions() : installer::Places::all_users_extensions());
  found.copies = installer::find_extension_copies(dirs);
  // The chosen copy is stored by value, so it stays valid when find_extension moves the vector of
  // copies out.
  if (const ExtensionCopy* installed = installer::installed_copy(found.copies, places ? places->extensions() : fs::path()))
    found.installed = *installed;
  return found;
}

void find_extension(const Result<installer::Places>& places, Findings& findings) {
  FoundCopies found = find_copies(places);
  findings.copies = std::move(found.copies);
  findings.home_error = std::move(found.home_error);
  if (places) findings.tools = places->tools();
  if (!found.installed) return;
  findings.installed = std::move(found.installed);
  if (!places) return;
  findings.own_folder = places->own_extension();
  findings.kept = installer::read_kept_versions(*places);
  // A manifest that could not be read and one that could not be parsed both end as a failed
  // Result, so the checks handle a single kind of error.
  const auto& manifest = findings.installed->manifest;
  if (manifest)
    findings.manifest = installer::parse_cep_manifest(*manifest);
  else
    findings.manifest = fail(manifest.error());
}

}  // namespace

std::vector<fs::path> extra_copies(const Result<installer::Places>& places) {
  const FoundCopies found = find_copies(places);
  std::vector<fs::path> extra;
  // Folders decide what is extra: with copies in A, B and C and B installed, the result is A and
  // C. With none installed, every copy is extra.
  for (const auto& copy : found.copies)
    if (!found.installed || copy.folder != found.installed->folder) extra.push_back(copy.folder);
  return extra;
}

std::vector<Check> check_installation(const Result<installer::Places>& places, const fs::path& applications_dir,
                                      const Trust& trust) {
  logging::info(kTarget, "Checking the installation");
  Findings findings{.applications_dir = applications_dir, .illustrators = detect(applications_dir), .trust = trust};
  find_extension(places, findings);

  using CheckFunction = Check (*)(const Findings&);
  // The array order is the order of the report. The size must match the entries: a larger one
  // would leave null pointers at the end for the loop to call.
  constexpr std::array<CheckFunction, 10> kChecks{check_illustrator, check_extension,  check_copies,   check_marker,
                                                  check_host_range,  check_runtime,    check_debug_mode, check_readable,
                                                  check_intact,      check_signature};
  std::vector<Check> checks;
  for (CheckFunction run : kChecks) {
    checks.push_back(run(findings));
    // This reference is good only until the next push_back, which may move the vector's elements.
    const Check& check = checks.back();
    logging::info(kTarget, "Check {}: {}: {}", check.id, status_name(check.status), check.summary);
  }
  return checks;
}

}  // namespace foldmix::doctor
