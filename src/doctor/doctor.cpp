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
  if (!installations) return found;
  for (auto& info : *installations) {
    const auto major = major_version(info.version);
    found.push_back({std::move(info), major ? debug_mode::csxs_version_for_major(*major) : std::nullopt});
  }
  return found;
}

void find_extension(const Places& places, Findings& findings) {
  std::vector<fs::path> dirs;
  auto user_dir = installer::cep_extensions_dir();
  if (user_dir)
    dirs.push_back(*user_dir);
  else
    findings.home_error = user_dir.error();
  dirs.push_back(places.system_extensions_dir);
  findings.copies = find_extension_copies(dirs);
  const ExtensionCopy* installed = installed_copy(findings.copies, user_dir.value_or(fs::path()));
  if (installed == nullptr) return;
  findings.installed = *installed;
  findings.kept = installer::read_kept_versions();
  if (installed->manifest)
    findings.manifest = installer::parse_cep_manifest(*installed->manifest);
  else
    findings.manifest = fail(installed->manifest.error());
}

}  // namespace

std::vector<Check> check_installation(const Places& places) {
  logging::info(kTarget, "Checking the installation");
  Findings findings{.applications_dir = places.applications_dir, .illustrators = detect(places.applications_dir)};
  find_extension(places, findings);

  using CheckFunction = Check (*)(const Findings&);
  constexpr std::array<CheckFunction, 9> kChecks{check_illustrator, check_extension,  check_copies,
                                                 check_marker,      check_host_range, check_runtime,
                                                 check_debug_mode,  check_readable,   check_intact};
  std::vector<Check> checks;
  for (CheckFunction run : kChecks) {
    checks.push_back(run(findings));
    const Check& check = checks.back();
    logging::info(kTarget, "Check {}: {}: {}", check.id, status_name(check.status), check.summary);
  }
  return checks;
}

}  // namespace foldmix::doctor
