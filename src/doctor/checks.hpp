#pragma once

// The single checks of the installation check, each a function of what was
// found on the machine.

#include "common/result.hpp"
#include "detection/detection.hpp"
#include "doctor/doctor.hpp"
#include "installer/extension_copies.hpp"
#include "installer/manifest.hpp"
#include "installer/kept_versions.hpp"
#include "platform/tools.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::doctor {

using installer::CepManifest;
using installer::ExtensionCopy;

struct DetectedIllustrator {
  detection::IllustratorInfo info;
  std::optional<unsigned> csxs;  // its CEP runtime's version, when known
};

// What the checks look at, gathered once.
struct Findings {
  std::filesystem::path applications_dir;
  std::vector<DetectedIllustrator> illustrators;  // empty when none was detected
  Trust trust;
  std::optional<std::string> home_error;          // why the user's extensions folder is unknown
  std::optional<platform::Tools> tools;           // the user's tools (`defaults`), with a home
  std::vector<ExtensionCopy> copies;
  std::optional<ExtensionCopy> installed;       // the copy the checks below look at
  std::optional<std::filesystem::path> own_folder;  // the installer's own extension folder, with a home
  std::optional<Result<CepManifest>> manifest;  // the installed copy's, when there is one
  installer::KeptVersions kept;                 // what the installs kept, with their file lists
};

// The manifest of the installed copy, when it could be read and parsed.
const CepManifest* usable_manifest(const Findings& findings);

// Why a check of the installed copy is skipped: the extension is not
// installed, or (with `needs_manifest`) its manifest cannot be used.
std::optional<std::string_view> why_skipped(const Findings& findings, bool needs_manifest);

Check check_illustrator(const Findings& findings);
Check check_extension(const Findings& findings);
Check check_copies(const Findings& findings);
Check check_marker(const Findings& findings);
Check check_host_range(const Findings& findings);
Check check_runtime(const Findings& findings);
Check check_debug_mode(const Findings& findings);
Check check_readable(const Findings& findings);
Check check_intact(const Findings& findings);
Check check_signature(const Findings& findings);

// Building a check's outcome. Texts are made one line: control characters
// (a line end in a folder name, say) become blanks.
Check passed(std::string_view id, std::string summary);
Check warned(std::string_view id, std::string summary, std::string fix);
Check failed(std::string_view id, std::string summary, std::string fix);
// "Debug mode not checked: no Illustrator detected".
Check skipped(std::string_view id, std::string_view subject, std::string_view reason);

// A value taken from the manifest, cut to a length that fits a line.
std::string shown(std::string_view value);

// "Illustrator 2025 (29.0)".
std::string illustrator_label(const detection::IllustratorInfo& info);

// The account the checks act for (the one this process runs as) as a
// command line names it: its name, or its user id when it has no account
// entry. A fix that hands files to "$USER" would, in root's shell after a
// run for another user, give that user's files to root.
std::string account_acted_for();

// The fixes that name the program's own ways of doing things.
inline constexpr std::string_view kCliName = "foldmix-plugin-installer-cli";
extern const std::string kInstallFix;
extern const std::string kReinstallFix;
extern const std::string kUpdateExtensionFix;
extern const std::string kDebugModeFix;
extern const std::string kRepairFix;

}  // namespace foldmix::doctor
