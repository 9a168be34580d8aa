/*
 * Judges a package by its own signature and by the vendor keys the build pins. An install runs
 * check_listed_entries on the archive's names before unpacking, then check_package_trust on the
 * digests of the unpacked files; verify_package reaches its verdict from the archive without
 * unpacking it. The last two share judge, which leaves matched_pin empty when nothing is pinned. A
 * signature that is present but does not hold makes the package unacceptable, whatever the pins
 * say.
 */
#include "installer/package_trust.hpp"

#include "common/build_settings.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "installer/package_archive.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"
#include "package_signature/listed_names.hpp"
#include "platform/minisign.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace ps = package_signature;
namespace {

constexpr auto kTarget = logging::targets::installer;

// Uses the same separators as setting_words, so a setting is blank exactly when it yields no
// words: "; ;" pins nothing. The two sets must change together.
bool blank(std::string_view setting) { return setting.find_first_not_of("; \t\r\n") == std::string_view::npos; }

// The words of a setting that lists several values.
std::vector<std::string> setting_words(std::string_view setting) {
  std::vector<std::string> words;
  constexpr std::string_view kSeparators = "; \t\r\n";
  // For "ab; cd" start is 0, then 4. The last word has end == npos: substr cuts the overlong count
  // at the text's end, and the search from npos finds nothing, which ends the loop.
  for (std::size_t start = setting.find_first_not_of(kSeparators); start != std::string_view::npos;) {
    const std::size_t end = setting.find_first_of(kSeparators, start);
    words.emplace_back(setting.substr(start, end - start));
    start = setting.find_first_not_of(kSeparators, end);
  }
  return words;
}

std::vector<ps::PackageFile> package_files(std::span<const zip::UnpackedFile> files) {
  std::vector<ps::PackageFile> listed;
  listed.reserve(files.size());
  for (const zip::UnpackedFile& file : files) listed.push_back({file.entry, file.sha256});
  return listed;
}

// The names of the archive's entries that have one, a folder's ending in "/".
std::vector<std::string_view> entry_names(const zip::ExtractPlan& plan) {
  std::vector<std::string_view> names;
  names.reserve(plan.entries.size());
  for (std::size_t index = 0; index < plan.entries.size(); ++index)
    if (const auto name = plan.name(index)) names.push_back(*name);
  return names;
}

// The file entries an extraction hashed, and the archive's folder entries.
std::vector<ps::PackageFile> package_entries(std::span<const zip::UnpackedFile> files, const zip::ExtractPlan& plan) {
  std::vector<ps::PackageFile> entries = package_files(files);
  for (std::size_t index = 0; index < plan.entries.size(); ++index) {
    const auto name = plan.name(index);
    // A folder has no content to hash, so its digest stays empty; it is listed so that the
    // signature check sees its name as well.
    if (plan.entries[index].kind == zip::EntryKind::folder && name) entries.push_back({std::string(*name), {}});
  }
  return entries;
}

Error signature_unreadable(const IncomingPackage& package, std::string_view reason) {
  return logging::logged_failure(
      kTarget, fmt::format("The package {} has a signature that cannot be read: {}", package.name, reason));
}

Error signature_does_not_hold(const IncomingPackage& package, std::string_view reason) {
  return logging::logged_failure(
      kTarget, fmt::format("The package {} has a signature that does not hold: {}", package.name, reason));
}

void log_own_signature(const ps::SignatureReport& own) {
  // Silent for an unsigned package and for an invalid signature; check_package_trust reports those
  // two itself.
  if (!own.valid()) return;
  const std::string stamped = own.signed_at ? fmt::format(", timestamped {}", ps::time_text(*own.signed_at)) : "";
  logging::info(kTarget, "The package's own signature holds: signed by {}{}", own.signer, stamped);
  for (const std::string& note : own.notes) logging::info(kTarget, "The package is {}", note);
}

// Why the detached signature does not match a pinned key, or nothing when it does.
std::optional<std::string> minisign_mismatch(const IncomingPackage& package, const PackagePins& pins) {
  // The stored error says why none came, and is quoted in the reason.
  if (!package.detached_signature)
    return fmt::format("No detached signature came with it ({})", package.detached_signature.error());
  auto keys = platform::read_minisign_keys(pins.minisign_keys, platform::kPackageSubject);
  if (!keys) return keys.error();
  if (auto verified = platform::verify_file(package.file, *package.detached_signature, *keys, platform::kPackageSubject);
      !verified)
    return verified.error();
  return std::nullopt;
}

// Whether a pinned key signed the package; the reasons it did not, when not,
// each a sentence.
std::optional<std::string> pin_mismatch(const IncomingPackage& package, const ps::SignatureReport& own,
                                        const PackagePins& pins) {
  // One matching pin is enough: a minisign match returns before the signers are looked at. Call
  // this only when pins.any() holds, since with nothing pinned it would return an empty reason,
  // which still counts as a mismatch.
  std::vector<std::string> reasons;
  if (pins.pin_minisign()) {
    auto reason = minisign_mismatch(package, pins);
    if (!reason) return std::nullopt;
    reasons.push_back(std::move(*reason));
  }
  if (pins.pin_signers()) {
    auto reason = signer_mismatch(own, pins);
    if (!reason) return std::nullopt;
    reasons.push_back(std::move(*reason));
  }
  // The reasons carry no full stop of their own, so two of them read "No detached signature came
  // with it (none came with it). It carries no signature of its own".
  return fmt::format("{}", fmt::join(reasons, ". "));
}

// The package's own signature over its `entries`, and the pins.
PackageVerification judge(const IncomingPackage& package, const std::optional<std::string>& signature,
                          std::span<const ps::PackageFile> entries, const PackagePins& pins, ps::TimePoint now,
                          const ps::VerifyOptions& options = {}) {
  PackageVerification verdict{.own = ps::verify_package_signature(signature, entries, now, options)};
  // matched_pin stays empty here, which means "nothing pinned" and differs from false, "pinned but
  // not matched".
  if (!pins.any()) return verdict;
  const auto mismatch = pin_mismatch(package, verdict.own, pins);
  verdict.matched_pin = !mismatch;
  verdict.pin_problem = mismatch.value_or("");
  return verdict;
}

}  // namespace

std::optional<std::string> signer_mismatch(const ps::SignatureReport& own, const PackagePins& pins) {
  if (own.verdict == ps::Verdict::unsigned_package) return "It carries no signature of its own";
  auto pinned = ps::key_is_pinned(own, setting_words(pins.signers));
  // Pins that cannot be read count as a mismatch, so a malformed setting refuses packages instead
  // of switching the check off.
  if (!pinned) return fmt::format("The build's pinned signers cannot be read: {}", pinned.error());
  if (!*pinned) return fmt::format("Its signer's key {} is not one this build pins", own.key_fingerprint);
  return std::nullopt;
}

bool PackagePins::pin_minisign() const { return !blank(minisign_keys); }
bool PackagePins::pin_signers() const { return !blank(signers); }

PackagePins build_package_pins() { return {build::kExtensionPublicKeys, build::kExtensionSigners}; }

Result<std::string> read_detached_signature(const fs::path& package) {
  fs::path signature = package;
  // Appends to the file name itself: "plugin.zxp" becomes "plugin.zxp.minisig". The / operator
  // would look inside the package's path instead.
  signature += kDetachedSignatureSuffix;
  auto text =
      read_small_file(signature, {.max_bytes = kMaxDetachedSignatureBytes, .too_large = "it is larger than 64 KiB"});
  if (!text) return fail(fmt::format("{}: {}", path_text(signature), text.error()));
  return text;
}

Result<std::optional<std::string>> read_signature_file(const fs::path& folder) {
  const fs::path file = folder / ps::kSignatureFile;
  struct stat info {};
  // Only a missing file or parent folder means "no signature". lstat does not follow a link, so a
  // dangling one counts as present and is refused by the read below; any other error, such as a
  // denied access, also goes on to that read rather than passing for unsigned.
  if (::lstat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  auto text = read_small_file(file, {.open = {.links = Links::refuse},
                                     .max_bytes = ps::kMaxSignatureFileBytes,
                                     .too_large = ps::kSignatureFileTooLarge});
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

bool PackageVerification::acceptable() const {
  // With nothing pinned, value_or(true) leaves the decision to the own signature: an unsigned
  // package is acceptable, an invalid signature is not, even beside a matching pin.
  return own.verdict != ps::Verdict::invalid && matched_pin.value_or(true);
}

Result<PackageTrust> check_package_trust(const IncomingPackage& package, const fs::path& staged,
                                         std::span<const zip::UnpackedFile> files, const PackagePins& pins,
                                         ps::TimePoint now) {
  auto signature = read_signature_file(staged);
  if (!signature) return signature_unreadable(package, signature.error());
  // Passes files alone: replace_extension has had the folder entries checked by
  // check_listed_entries before unpacking.
  const PackageVerification verdict = judge(package, *signature, package_files(files), pins, now);
  // Comes before the pins, so a matching detached signature cannot outweigh a broken signature
  // inside the package.
  if (verdict.own.verdict == ps::Verdict::invalid) return signature_does_not_hold(package, verdict.own.problem);
  log_own_signature(verdict.own);
  // Tests whether there is a pin verdict at all, not its value; the value is tested below, once it
  // is known to exist.
  if (!verdict.matched_pin) {
    if (!verdict.own.valid())
      logging::info(kTarget, "The package is not signed, and this build pins no vendor key: it is installed unsigned");
    return PackageTrust{verdict.own, false};
  }
  if (!*verdict.matched_pin)
    return logging::logged_failure(
        kTarget, fmt::format("The package {} is not signed by the vendor. {}", package.name, verdict.pin_problem));
  logging::info(kTarget, "The package is signed by a key this build pins");
  return PackageTrust{verdict.own, true};
}

Result<PackageVerification> verify_package(const IncomingPackage& package, const PackagePins& pins,
                                           ps::TimePoint now) {
  const zip::KeptEntry signature_file{std::string(ps::kSignatureFile), ps::kMaxSignatureFileBytes,
                                      ps::kSignatureFileTooLarge};
  auto archive = open_package(package.file);
  if (!archive) return fail(archive.error());
  // One pass gives both the digests and the signature file's text, which is held in memory up to
  // its size limit.
  auto read = zip::hash_zip_entries(*archive, signature_file);
  if (!read) return fail(read.error());
  // Adds the folder entries, because check_listed_entries is not run on this path. The signer's
  // root is reported here and not in check_package_trust, which uses the default options.
  return judge(package, read->kept, package_entries(read->files, archive->plan), pins, now,
               {.report_root_trust = true});
}

Result<void> check_listed_entries(const IncomingPackage& package, const zip::Archive& archive) {
  const zip::KeptEntry signature_file{std::string(ps::kSignatureFile), ps::kMaxSignatureFileBytes,
                                      ps::kSignatureFileTooLarge};
  auto signature = zip::read_entry(archive, signature_file);
  if (!signature) return signature_unreadable(package, signature.error());
  // The outer Result tells whether the read worked, the inner optional whether the file exists. An
  // unsigned package has no list to compare, so it passes here and is left to the pins.
  if (!*signature) return {};
  auto listed = ps::listed_file_names(**signature);
  if (!listed) return signature_does_not_hold(package, listed.error());
  // Compares names only; a changed file under a listed name is caught later, by its digest.
  if (auto problem = ps::entry_names_problem(*listed, entry_names(archive.plan)))
    return signature_does_not_hold(package, *problem);
  return {};
}

}  // namespace foldmix::installer
