#pragma once

// Whether a package may replace the installed extension. Debug mode makes
// the host load an extension without checking its signature, so the
// installer checks it instead: a package that carries its own signature
// (META-INF/signatures.xml) must carry one that holds, in any build; where
// the build pins the vendor's keys, the package must also match a pin: a
// detached minisign signature by a pinned key, or its own signature by a
// pinned certificate key. Where nothing is pinned, an unsigned package is
// installed, as it always was.

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"
#include "zip/extract.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace foldmix::installer {

// The vendor's keys a build pins; empty texts pin nothing.
struct PackagePins {
  // minisign public keys (Base64 text of a public-key file each), several
  // separated by ';' or white space.
  std::string minisign_keys;
  // SHA-256 fingerprints (hex) of signers' SubjectPublicKeyInfo, several
  // separated by ';' or white space.
  std::string signers;

  bool pin_minisign() const;
  bool pin_signers() const;
  bool any() const { return pin_minisign() || pin_signers(); }
};

// What this build pins (FOLDMIX_EXTENSION_PUBKEYS, FOLDMIX_EXTENSION_SIGNERS).
PackagePins build_package_pins();

// A package on its way in: the file, how texts name it (its address, or its
// path), and the detached minisign signature that came with it, or why none
// did.
struct IncomingPackage {
  std::filesystem::path file;
  std::string name;
  Result<std::string> detached_signature = fail("none came with it");
};

// Where a package's detached signature is found: beside it, with this
// suffix, both at its address and on disk.
inline constexpr std::string_view kDetachedSignatureSuffix = ".minisig";
// A minisign signature file is a few hundred bytes.
inline constexpr std::size_t kMaxDetachedSignatureBytes = 64 * 1024;

// The detached signature beside `package` on disk (`package`.minisig), or
// why there is none.
Result<std::string> read_detached_signature(const std::filesystem::path& package);

// Before anything is unpacked: when `archive` carries the signature file,
// its entries against the names the signature lists, folder entries
// included (package_signature/file_list_check.hpp), from the central
// directory and the signature file alone. A refusal is logged at Error and
// returned as one sentence naming the package, in check_package_trust's
// words. The digests are checked once the files are unpacked.
Result<void> check_listed_entries(const IncomingPackage& package, const zip::Archive& archive);

// What the checks found.
struct PackageTrust {
  package_signature::SignatureReport own;  // the package's own signature
  bool matched_pin = false;                // a pinned key signed it
};

// Checks `package`, unpacked into `staged` with `files` as extract_zip
// wrote them, against its own signature and `pins`, as described above, at
// the time `now`. Logs what it found; a refusal is logged at Error and
// returned as one sentence naming the package.
Result<PackageTrust> check_package_trust(const IncomingPackage& package, const std::filesystem::path& staged,
                                         std::span<const zip::UnpackedFile> files, const PackagePins& pins,
                                         package_signature::TimePoint now);

// Why `own` is not a signature by a signer `pins` names (pins.signers), as a
// sentence, or nothing when it is one. Also used to judge an installed
// extension's own signature.
std::optional<std::string> signer_mismatch(const package_signature::SignatureReport& own, const PackagePins& pins);

// What a package's signatures say, judged as an install judges them.
struct PackageVerification {
  package_signature::SignatureReport own;  // the package's own signature
  std::optional<bool> matched_pin;         // whether a pinned key signed it; nothing when nothing is pinned
  std::string pin_problem;                 // why none did, in sentences
  // Whether an install would take it.
  bool acceptable() const;
};

// Reads the package `package.file` without unpacking it to disk and judges
// it as check_package_trust and check_listed_entries would, saying too whether its signer's chain
// ends at a root this system trusts. Fails only when the package cannot be
// read as a ZIP archive, with the extraction's texts, which are also logged
// at Error; a verdict logs nothing.
Result<PackageVerification> verify_package(const IncomingPackage& package, const PackagePins& pins,
                                           package_signature::TimePoint now);

// The text of `folder`'s own signature file, or nothing when there is none;
// fails when it cannot be read.
Result<std::optional<std::string>> read_signature_file(const std::filesystem::path& folder);

}  // namespace foldmix::installer
