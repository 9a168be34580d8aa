// The checks about the installed extension's folder: that there is one, only
// one, with a version marker that agrees with its manifest, and files the
// user can read.

#include "common/text.hpp"
#include "doctor/checks.hpp"
#include "doctor/readable_tree.hpp"
#include "installer/places.hpp"
#include "installer/manifest.hpp"
#include "installer/marker.hpp"
#include "common/version_number.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace foldmix::doctor {
namespace {


// A path for a command line: in single quotes, each quote written '\''.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes in a shell, so a quote has to close the string,
  // add an escaped quote and open it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

Check check_extension(const Findings& findings) {
  constexpr std::string_view id = "extension";
  if (!findings.installed) {
    // When no copy was found, an unknown home folder is reported ahead of plain absence, because
    // the user's own extensions folder could not be searched.
    if (findings.home_error) return failed(id, *findings.home_error, "Set HOME to your home folder");
    return failed(id, "The Foldmix extension is not installed", kInstallFix);
  }
  const std::string folder = path_text(findings.installed->folder);
  const auto& manifest = *findings.manifest;
  if (!manifest)
    return failed(
        id, fmt::format("The manifest {}/{} cannot be used: {}", folder, installer::kManifestPath, manifest.error()),
        kReinstallFix);
  // A manifest without a version still passes here; check_marker is the one that warns about it.
  const std::string version = manifest->bundle_version ? shown(*manifest->bundle_version) : "(no version)";
  return passed(id, fmt::format("Foldmix extension {} is installed in {}", version, folder));
}

Check check_copies(const Findings& findings) {
  constexpr std::string_view id = "copies";
  // Counting folders needs no manifest, so a broken one does not skip this check.
  if (auto reason = why_skipped(findings, false)) return skipped(id, "Copies", *reason);
  if (findings.copies.size() == 1) return passed(id, "Only one folder holds the extension");
  std::vector<std::string> folders;
  for (const auto& copy : findings.copies) folders.push_back(path_text(copy.folder));
  // The summary lists every folder, while the fix names the one to keep. With copies in A and B
  // and B installed, it reads "2 folders hold the extension: A, B" and advises removing all but B.
  return warned(
      id, fmt::format("{} folders hold the extension: {}", folders.size(), fmt::join(folders, ", ")),
      fmt::format("Remove all but {}, so that Illustrator loads that one", path_text(findings.installed->folder)));
}

Check check_marker(const Findings& findings) {
  constexpr std::string_view id = "marker";
  if (auto reason = why_skipped(findings, true)) return skipped(id, "Version marker", *reason);
  // Not null here, because why_skipped was asked with needs_manifest and has already returned for
  // an unusable manifest.
  const CepManifest* manifest = usable_manifest(findings);
  if (!manifest->bundle_version) return warned(id, "The manifest names no ExtensionBundleVersion", kReinstallFix);
  const std::string& expected = *manifest->bundle_version;

  using State = installer::MarkerReading::State;
  // What marker.text holds depends on the state: the error for unreadable, the recorded version
  // for version. Every other state returns from the switch, so the code after it can take the text
  // as a version.
  const installer::MarkerReading marker = installer::read_marker(findings.installed->folder);
  switch (marker.state) {
    case State::missing:
      return warned(id, "The version marker .foldmix-version is missing: the installer did not put this copy in place",
                    kReinstallFix);
    case State::unreadable:
      return warned(id, fmt::format("The version marker cannot be read: {}", marker.text), kReinstallFix);
    case State::empty:
      return warned(id, fmt::format("The version marker is empty; the manifest says {}", shown(expected)),
                    kReinstallFix);
    case State::not_a_version:
      return warned(id, fmt::format("The version marker holds no version number ({})", kVersionNumberRule),
                    kReinstallFix);
    case State::version: break;
  }
  const std::string& recorded = marker.text;
  // The texts are compared exactly, so a marker of 1.2 does not match a manifest that says 1.2.0.
  // The full values are compared; shown only shortens them for the message.
  if (recorded != expected)
    return warned(id,
                  fmt::format("The version marker says {} but the manifest says {}", shown(recorded), shown(expected)),
                  kReinstallFix);
  return passed(id, fmt::format("The version marker matches the manifest ({})", shown(expected)));
}

Check check_readable(const Findings& findings) {
  constexpr std::string_view id = "readable";
  if (auto reason = why_skipped(findings, false)) return skipped(id, "File access", *reason);
  const auto& folder = findings.installed->folder;
  const ReadableScan scan = scan_readable(folder);
  // One unreadable entry is enough to fail, and only the first is named. The count gets its own
  // wording for a single file.
  if (!scan.first_unreadable)
    return passed(id, scan.files == 1 ? std::string("The extension's one file is readable")
                                      : fmt::format("All {} files of the extension are readable", scan.files));
  const auto& [path, error] = *scan.first_unreadable;
  // The scan's paths are relative to the folder, and "." stands for the folder itself; joining
  // that would show a path ending in "/.".
  const std::string where = path == "." ? path_text(folder) : path_text(folder / path);
  // Quoted because the path goes into a command the user pastes into a shell, where a blank, as in
  // "Application Support", would split it in two. The command covers the whole folder, not just
  // the entry found, since further ones may be unreadable too. The capital X gives execute
  // permission to folders, and to files only if they already have it for someone.
  const std::string quoted = shell_quoted(path_text(folder));
  return failed(id, fmt::format("{} cannot be read: {}", where, error),
                fmt::format("Make the extension's files yours and readable: sudo chown -R {1} {0} && chmod -R u+rX {0}",
                            quoted, shell_quoted(account_acted_for())));
}

}  // namespace foldmix::doctor
