// The checks about Illustrator: which versions are there, whether the
// manifest lets them load the extension, and their CEP debug mode.

#include "common/text.hpp"
#include "debug_mode/csxs.hpp"
#include "doctor/checks.hpp"
#include "doctor/version_range.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

namespace foldmix::doctor {
namespace {

constexpr std::string_view kNoIllustrator = "no Illustrator detected";
constexpr std::string_view kNoKnownCsxs = "no detected Illustrator has a known CSXS version";

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

// For example, year 2024, version 28.0 and CSXS 11 give "Illustrator 2024 (28.0, CSXS 11)";
// without a CSXS version the last part reads "CSXS unknown".
std::string with_csxs(const DetectedIllustrator& found) {
  const std::string csxs = found.csxs ? std::to_string(*found.csxs) : "unknown";
  return fmt::format("Illustrator {} ({}, CSXS {})", found.info.year, found.info.version, csxs);
}

// The installations whose CSXS version is known.
std::vector<const DetectedIllustrator*> with_known_csxs(const Findings& findings) {
  // The pointers lead into `findings.illustrators`, so they hold only while `findings` does.
  // Callers dereference `csxs` without testing it again, relying on the filter here.
  std::vector<const DetectedIllustrator*> known;
  for (const auto& found : findings.illustrators)
    if (found.csxs) known.push_back(&found);
  return known;
}

// Which installations a rule lets through and which it keeps out.
struct Verdict {
  // Labels ready for the summary. An installation that could not be judged goes in neither list,
  // so both being empty means nothing was compared.
  std::vector<std::string> in;
  std::vector<std::string> out;
};

}  // namespace

// One installation with an unknown CSXS version is enough to turn the pass into a warning. The
// summary lists every installation either way; the fix names only the versions that are unknown.
Check check_illustrator(const Findings& findings) {
  constexpr std::string_view id = "illustrator";
  if (findings.illustrators.empty())
    return failed(id, fmt::format("No Illustrator 2019 or later found in {}", path_text(findings.applications_dir)),
                  "Install Illustrator from Adobe Creative Cloud");
  std::vector<std::string> listed;
  std::vector<std::string> unknown;
  for (const auto& found : findings.illustrators) {
    listed.push_back(with_csxs(found));
    if (!found.csxs) unknown.push_back(found.info.version);
  }
  const std::string summary = joined(listed) + " detected";
  if (!unknown.empty())
    return warned(
        id, summary,
        fmt::format("Update this installer: it does not know the CSXS version of Illustrator {}", joined(unknown)));
  return passed(id, summary);
}

Check check_host_range(const Findings& findings) {
  constexpr std::string_view id = "host-range";
  constexpr std::string_view subject = "Illustrator range";
  // This has to come before the manifest is used: the pointer from `usable_manifest` is
  // dereferenced below without a null test, which relies on a skip reason having been given
  // whenever there is no usable manifest.
  if (auto reason = why_skipped(findings, true)) return skipped(id, subject, *reason);
  const CepManifest* manifest = usable_manifest(findings);
  if (findings.illustrators.empty()) return skipped(id, subject, kNoIllustrator);
  // An absent range and an empty one mean different things: absent fails because the host is not
  // named at all, while empty passes because it sets no limit.
  if (!manifest->illustrator_versions)
    return failed(id, "The manifest does not name Illustrator (ILST) among its hosts", kUpdateExtensionFix);
  const std::string& text = *manifest->illustrator_versions;
  if (text.empty()) return passed(id, "The manifest admits every Illustrator version");
  auto range = parse_version_range(text);
  // Only messages use this form; the parser gets the manifest's own text.
  const std::string range_text = shown(text);
  if (!range)
    return failed(id, fmt::format("The manifest's Illustrator range \"{}\" cannot be read", range_text),
                  kUpdateExtensionFix);

  Verdict verdict;
  for (const auto& found : findings.illustrators) {
    auto version = parse_dotted_version(found.info.version);
    if (!version) continue;  // "unknown": nothing to compare
    (admits(*range, *version) ? verdict.in : verdict.out).push_back(illustrator_label(found.info));
  }
  // Reached when no installation's version could be parsed. If only some could not, those are left
  // out of the result and the others decide it.
  if (verdict.in.empty() && verdict.out.empty())
    return skipped(id, subject, "no detected Illustrator has a readable version");
  // With two installations, one admitted and one excluded, the result is a warning that names the
  // excluded one; it is a failure only when none is admitted.
  if (verdict.in.empty())
    return failed(id,
                  fmt::format("The manifest's Illustrator range {} admits none of {}", range_text, joined(verdict.out)),
                  kUpdateExtensionFix);
  if (!verdict.out.empty())
    return warned(id, fmt::format("The manifest's Illustrator range {} excludes {}", range_text, joined(verdict.out)),
                  kUpdateExtensionFix);
  return passed(id, fmt::format("The manifest's Illustrator range {} admits {}", range_text, joined(verdict.in)));
}

// CSXS versions are compared by their major number: the installations are
// only known by it.
Check check_runtime(const Findings& findings) {
  constexpr std::string_view id = "runtime";
  constexpr std::string_view subject = "CSXS runtime";
  if (auto reason = why_skipped(findings, true)) return skipped(id, subject, *reason);
  const CepManifest* manifest = usable_manifest(findings);
  const auto known = with_known_csxs(findings);
  // Two different causes leave the list empty, and the reason tells them apart: no installation at
  // all, or none with a known CSXS version. This comes before the requirement is looked at, so a
  // manifest that requires nothing is also skipped here.
  if (known.empty()) return skipped(id, subject, findings.illustrators.empty() ? kNoIllustrator : kNoKnownCsxs);
  if (!manifest->required_csxs) return passed(id, "The manifest requires no particular CSXS version");
  const std::string required = shown(*manifest->required_csxs);
  auto version = parse_dotted_version(*manifest->required_csxs);
  if (!version)
    return failed(id, fmt::format("The manifest's required CSXS version \"{}\" cannot be read", required),
                  kUpdateExtensionFix);

  // Only the first number of the requirement counts. A required "11.5" is met by an installation
  // with CSXS 11, as 11 <= 11, and not by one with CSXS 9. Installations without a known CSXS
  // version are absent from the summary.
  Verdict verdict;
  for (const DetectedIllustrator* found : known)
    (version->front() <= *found->csxs ? verdict.in : verdict.out).push_back(with_csxs(*found));
  const std::string fix =
      "Update Illustrator from Adobe Creative Cloud, or ask the Foldmix support team for a "
      "version of the extension that runs on it";
  // The shared start of all three results. As with the range, a partly met requirement warns and a
  // wholly unmet one fails.
  const std::string summary = fmt::format("The extension needs CSXS {}: ", required);
  if (verdict.in.empty()) return failed(id, summary + "not met by " + joined(verdict.out), fix);
  if (!verdict.out.empty()) return warned(id, summary + "not met by " + joined(verdict.out), fix);
  return passed(id, summary + "met by " + joined(verdict.in));
}

Check check_debug_mode(const Findings& findings) {
  constexpr std::string_view id = "debug-mode";
  const auto known = with_known_csxs(findings);
  if (known.empty()) return skipped(id, "Debug mode", findings.illustrators.empty() ? kNoIllustrator : kNoKnownCsxs);
  // `defaults` reads the preferences of a home folder; without one there are none to read.
  if (!findings.tools) return skipped(id, "Debug mode", findings.home_error.value_or(""));
  // Each CSXS version once, in ascending order, with the years that use it.
  std::map<unsigned, std::vector<std::string>> years;
  // Installations that share a CSXS version share one entry, so the setting is read once for them
  // and reported under one label, such as "CSXS 11 (Illustrator 2023, 2024)".
  for (const DetectedIllustrator* found : known) years[*found->csxs].push_back(found->info.year);

  Verdict verdict;
  for (const auto& [csxs, users] : years) {
    auto value = debug_mode::read_debug_mode(*findings.tools, debug_mode::csxs_domain(csxs));
    // One failed read ends the whole check with a warning, and what was gathered for lower CSXS
    // versions is dropped, even a value that is not 1.
    if (!value)
      return warned(id, fmt::format("PlayerDebugMode cannot be read: {}", value.error()),
                    "Make sure the defaults tool can be run, then check again");
    // The value is compared as text, so anything other than exactly "1" puts the label among those
    // that are out.
    const std::string label = fmt::format("CSXS {} (Illustrator {})", csxs, joined(users));
    (*value == "1" ? verdict.in : verdict.out).push_back(label);
  }
  // Stricter than the range and runtime checks: a single CSXS version without the setting fails
  // the check, even when others have it. On a pass `in` cannot be empty, since `known` was not.
  if (!verdict.out.empty())
    return failed(id, fmt::format("PlayerDebugMode is not 1 for {}", joined(verdict.out)), kDebugModeFix);
  return passed(id, fmt::format("PlayerDebugMode is 1 for {}", joined(verdict.in)));
}

}  // namespace foldmix::doctor
