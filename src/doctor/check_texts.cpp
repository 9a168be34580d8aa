// The pieces every check's texts are made of.

#include "doctor/checks.hpp"

#include "common/excerpt.hpp"
#include "common/text.hpp"
#include "platform/account.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace foldmix::doctor {
namespace {

// A manifest value longer than this is cut: a summary stays one line.
constexpr std::size_t kMaxShownBytes = 64;

// Swaps each control byte for one blank, so the length stays the same and multi-byte UTF-8 is
// untouched. The cast matters where char is signed: bytes from 0x80 up would be negative there and
// count as below 0x20.
std::string one_line(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

}  // namespace

// These strings are built during dynamic initialization, so static objects in other source files
// must not read them while being set up.
const std::string kInstallFix =
    fmt::format("Click Install to Illustrator in the installer window, or run {} install", kCliName);
const std::string kReinstallFix = fmt::format(
    "Reinstall the extension: click Uninstall from Illustrator, then Install to Illustrator in the installer "
    "window, or run {} install",
    kCliName);
const std::string kUpdateExtensionFix = fmt::format(
    "Install the latest version of the extension ({} install); if this stays, ask the Foldmix support team", kCliName);
const std::string kDebugModeFix =
    fmt::format("Choose Turn on Illustrator Debug Mode in the Edit menu, or run {} debug-mode on", kCliName);

const std::string kRepairFix = fmt::format(
    "Repair the installation: run {} repair, or click Repair in the Check Installation window", kCliName);

Check passed(std::string_view id, std::string summary) {
  return Check{.id = id, .status = Status::ok, .summary = one_line(std::move(summary))};
}

Check warned(std::string_view id, std::string summary, std::string fix) {
  return Check{
      .id = id, .status = Status::warn, .summary = one_line(std::move(summary)), .fix = one_line(std::move(fix))};
}

Check failed(std::string_view id, std::string summary, std::string fix) {
  return Check{
      .id = id, .status = Status::fail, .summary = one_line(std::move(summary)), .fix = one_line(std::move(fix))};
}

Check skipped(std::string_view id, std::string_view subject, std::string_view reason) {
  // Both parts go in as they are, without one_line, so they have to be single-line text already.
  return Check{.id = id, .status = Status::skip, .summary = fmt::format("{} not checked: {}", subject, reason)};
}

std::string shown(std::string_view value) {
  // Comparing the sizes tells whether anything was cut, so only a shortened value gets the
  // ellipsis, which comes on top of the kept bytes.
  const std::string_view kept = utf8_prefix(value, kMaxShownBytes);
  return kept.size() < value.size() ? lossy_utf8(kept) + "…" : lossy_utf8(value);
}

std::string account_acted_for() {
  // The effective user id counts, so a run under sudo names the account switched to, not the one
  // that logged in.
  const uid_t uid = ::geteuid();
  return platform::account_name(uid).value_or(std::to_string(uid));
}

std::string illustrator_label(const detection::IllustratorInfo& info) {
  return fmt::format("Illustrator {} ({})", info.year, info.version);
}

const CepManifest* usable_manifest(const Findings& findings) {
  // Either layer can be empty: the optional when no manifest was recorded, the Result when reading
  // or parsing failed. The returned pointer refers into findings and is valid only while they live
  // unchanged.
  if (!findings.manifest || !*findings.manifest) return nullptr;
  return &**findings.manifest;
}

std::optional<std::string_view> why_skipped(const Findings& findings, bool needs_manifest) {
  if (!findings.installed) return "the extension is not installed";
  if (needs_manifest && usable_manifest(findings) == nullptr) return "the extension's manifest cannot be used";
  return std::nullopt;
}

}  // namespace foldmix::doctor
