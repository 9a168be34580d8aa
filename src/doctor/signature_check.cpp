// Whether the installed extension is still what its signature, or the key
// its package matched at install, says it is. Debug mode lets Illustrator
// load it either way; this check says whether it could be trusted without.

#include "doctor/checks.hpp"
#include "installer/file_list.hpp"
#include "installer/places.hpp"
#include "installer/package_trust.hpp"
#include "package_signature/package_signature.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace foldmix::doctor {
namespace fs = std::filesystem;
namespace ps = package_signature;
namespace {

constexpr std::string_view kId = "signature";
constexpr std::string_view kSubject = "Signature";
// A certificate that expires this soon, with no timestamp to outlive it, is
// worth a warning.
constexpr auto kExpiryWarning = std::chrono::days(30);

const std::string kRenewedPackageFix =
    "Ask the Foldmix support team for a version of the extension signed with a timestamp or a renewed certificate";

// A listed file's digest as the verifier takes it. A link holds no bytes a
// package could have signed: its digest stays all zeros, which no file's is
// in practice.
ps::Sha256 digest_of(const installer::ListedFile& file) {
  ps::Sha256 digest{};
  if (file.link || file.sha256.size() != 2 * digest.size()) return digest;
  const char* hex = file.sha256.data();
  for (std::size_t i = 0; i < digest.size(); ++i) std::from_chars(hex + 2 * i, hex + 2 * i + 2, digest[i], 16);
  return digest;
}

// The files as a package holds them: all but the version marker, which the
// installer adds and the user may even edit without touching the package.
std::vector<installer::ListedFile> package_part(std::vector<installer::ListedFile> files) {
  std::erase_if(files, [](const installer::ListedFile& file) { return file.path == installer::kVersionMarker; });
  return files;
}

Result<std::vector<installer::ListedFile>> installed_package_files(const fs::path& folder) {
  auto listed = installer::list_files(folder);
  if (!listed) return fail(listed.error());
  return package_part(std::move(*listed));
}

std::vector<ps::PackageFile> signed_files(const std::vector<installer::ListedFile>& listed) {
  std::vector<ps::PackageFile> files;
  for (const installer::ListedFile& file : listed) files.push_back({file.path, digest_of(file)});
  return files;
}

bool same_files(const std::vector<installer::ListedFile>& a, const std::vector<installer::ListedFile>& b) {
  const auto key = [](const installer::ListedFile& file) { return std::tie(file.path, file.sha256, file.size, file.link); };
  return std::ranges::equal(a, b, [&](const auto& x, const auto& y) { return key(x) == key(y); });
}

// The kept version whose package put the installed files in place, the
// marker aside: nothing added, changed or missing since.
const installer::KeptVersion* kept_package_installed(const Findings& findings) {
  auto installed = installed_package_files(findings.installed->folder);
  if (!installed) return nullptr;
  for (const auto* version : {&findings.kept.current, &findings.kept.pending})
    if (*version && same_files(package_part((*version)->list.files), *installed)) return &**version;
  return nullptr;
}

// How the installed extension matched a pinned key, or why it matched none.
struct PinMatch {
  bool matched = false;
  std::string text;  // a phrase when matched, else sentences
};

PinMatch signer_match(const Findings& findings, const ps::SignatureReport& own) {
  auto mismatch = installer::signer_mismatch(own, findings.trust.pins);
  if (mismatch) return {false, std::move(*mismatch)};
  return {true, "its signer's key is pinned"};
}

// The detached signature kept with the package of the installed version.
PinMatch minisign_match(const Findings& findings, const ps::SignatureReport&) {
  const installer::KeptVersion* kept = kept_package_installed(findings);
  if (kept == nullptr) return {false, "No kept package holds its installed files"};
  const installer::PackagePins minisign_only{.minisign_keys = findings.trust.pins.minisign_keys};
  auto verified = installer::verify_package(kept->incoming(), minisign_only, findings.trust.now);
  if (!verified) return {false, fmt::format("Its kept package cannot be read: {}", verified.error())};
  if (!verified->matched_pin.value_or(false)) return {false, verified->pin_problem};
  return {true, fmt::format("the kept package of version {} has a detached signature by a key this build pins",
                            shown(kept->version()))};
}

// Either pin suffices, as at install: the signer's key, or a detached
// signature on the kept package that holds the installed files.
PinMatch match_pins(const Findings& findings, const ps::SignatureReport& own) {
  const installer::PackagePins& pins = findings.trust.pins;
  using Route = PinMatch (*)(const Findings&, const ps::SignatureReport&);
  const std::pair<bool, Route> routes[] = {{pins.pin_signers(), signer_match}, {pins.pin_minisign(), minisign_match}};
  std::vector<std::string> reasons;
  for (const auto& [pinned, route] : routes) {
    if (!pinned) continue;
    PinMatch match = route(findings, own);
    if (match.matched) return match;
    reasons.push_back(std::move(match.text));
  }
  return {false, fmt::format("{}", fmt::join(reasons, ". "))};
}

bool expires_soon(const ps::SignatureReport& own, ps::TimePoint now) {
  return !own.signed_at && own.expires && *own.expires <= now + kExpiryWarning;
}

// A build that pins nothing accepts any signer: what it says of the
// extension it says with that.
Check with_unpinned_build(Check check) {
  check.summary += fmt::format(". {}", ps::kUnpinnedBuild);
  return check;
}

Check unsigned_extension(const Findings& findings) {
  if (!findings.trust.pins.any())
    return with_unpinned_build(
        skipped(kId, kSubject,
                "the extension is unsigned and this build pins no vendor key; Illustrator loads it only while "
                "debug mode is on"));
  const PinMatch pin = match_pins(findings, ps::SignatureReport{.verdict = ps::Verdict::unsigned_package});
  if (!pin.matched)
    return failed(kId, fmt::format("The extension is unsigned and matches no key this build pins. {}", pin.text),
                  kReinstallFix);
  return passed(kId, fmt::format("The extension is unsigned; {}", pin.text));
}

Check invalid_signature(const ps::SignatureReport& own, ps::TimePoint now) {
  // Only the vendor can mend a certificate that ran out: a reinstall brings
  // the same package.
  const bool expired = !own.signed_at && own.expires && *own.expires < now;
  return failed(kId, fmt::format("The extension's signature does not hold: {}", own.problem),
                expired ? kRenewedPackageFix : kReinstallFix);
}

Check valid_signature(const Findings& findings, const ps::SignatureReport& own) {
  const ps::TimePoint now = findings.trust.now;
  std::string pinned;
  if (findings.trust.pins.any()) {
    const PinMatch pin = match_pins(findings, own);
    if (!pin.matched)
      return failed(kId,
                    fmt::format("The extension is signed by {} but matches no key this build pins. {}", own.signer,
                                pin.text),
                    kReinstallFix);
    pinned = "; " + pin.text;
  }
  if (expires_soon(own, now))
    return warned(kId,
                  fmt::format("The extension's signature holds, but its signer's certificate ({}) expires on {} and no "
                              "timestamp keeps the signature valid after that",
                              own.signer, ps::time_text(*own.expires)),
                  kRenewedPackageFix);
  const std::string stamped = own.signed_at ? ", timestamped " + ps::time_text(*own.signed_at) : "";
  return passed(kId, fmt::format("The extension's signature holds: signed by {}{}{}", own.signer, stamped, pinned));
}

Check signed_extension(const Findings& findings, const ps::SignatureReport& own) {
  if (!own.valid()) return invalid_signature(own, findings.trust.now);
  Check check = valid_signature(findings, own);
  return findings.trust.pins.any() ? check : with_unpinned_build(std::move(check));
}

}  // namespace

Check check_signature(const Findings& findings) {
  if (auto reason = why_skipped(findings, false)) return skipped(kId, kSubject, *reason);
  const fs::path& folder = findings.installed->folder;
  auto signature = installer::read_signature_file(folder);
  if (!signature)
    return failed(kId, fmt::format("The extension's signature file cannot be read: {}", signature.error()),
                  kReinstallFix);
  if (!*signature) return unsigned_extension(findings);
  auto files = installed_package_files(folder);
  if (!files)
    return failed(kId, fmt::format("The extension's signature cannot be checked: {}", files.error()), kReinstallFix);
  return signed_extension(findings, ps::verify_package_signature(**signature, signed_files(*files), findings.trust.now,
                                                                 {.timestamp_roots = findings.trust.timestamp_roots}));
}

}  // namespace foldmix::doctor
