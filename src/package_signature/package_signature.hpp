#pragma once

// The signature a CEP package carries in META-INF/signatures.xml (XML
// signature over a manifest of every file's SHA-256), checked the way the
// host checks it when debug mode is off: every file listed and matching, the
// list signed by the first certificate of the chain carried with it, each
// certificate issued by the next, none with weak cryptography, and the
// signer's certificate valid when the package was signed (by a timestamp
// whose authority the build trusts) or else now. Who the signer is, only a
// pinned key can say: key_is_pinned.
//
// The verifier reads no archive: the caller hands in the text of the
// signature file and each file's digest, computed where it unpacks them.

#include <array>
#include <cstddef>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_settings.hpp"
#include "common/result.hpp"
#include "platform/sha256.hpp"

namespace foldmix::package_signature {

// The signature's own path in the package; the signature does not list it.
inline constexpr std::string_view kSignatureFile = "META-INF/signatures.xml";
// The largest signature file read; a package of many thousand files needs
// a few megabytes.
inline constexpr std::size_t kMaxSignatureFileBytes = std::size_t{16} << 20;
inline constexpr std::string_view kSignatureFileTooLarge = "the signature file is larger than 16 MiB";

using Sha256 = platform::Sha256Digest;

// A file entry of the package: its path as in the ZIP ("/" separators) and
// the SHA-256 of its bytes. Folder entries are left out.
struct PackageFile {
  std::string path;
  Sha256 sha256{};
};

enum class Verdict {
  unsigned_package,  // no signature file: the caller decides what that means
  valid,
  invalid,
};

using TimePoint = std::chrono::system_clock::time_point;

// What a report notes about a signature that it accepts all the same.
// Published packages are signed with RSA-SHA1: accepted, and said.
inline constexpr std::string_view kSha1Note = "signed with SHA-1";
// A timestamp whose authority chains to no root the build trusts proves no
// time: the certificates are then judged now.
inline constexpr std::string_view kUntrustedTimestampNote = "timestamped by an authority this build does not trust";

// What a build that pins no vendor key says of itself wherever it judges a
// package or an installed extension.
inline constexpr std::string_view kUnpinnedBuild =
    "This build pins no vendor key: it does not check who signed packages";

struct SignatureReport {
  Verdict verdict = Verdict::invalid;
  // When invalid: the first reason found, one line starting in lower case,
  // naming the file where one is at fault.
  std::string problem;

  // What the signer's certificate says, as far as it could be read (also on
  // an invalid report, when the certificate itself was readable).
  std::string signer;                // its subject, on one line
  std::optional<TimePoint> expires;  // its notAfter
  // The lower-case hex SHA-256 of its SubjectPublicKeyInfo (DER): what a
  // vendor pins.
  std::string key_fingerprint;
  // For information only: whether the chain ends at a root this system
  // trusts (OpenSSL's default verify paths); nothing when not asked for
  // (VerifyOptions) or when the signer's certificate could not be read. A
  // self-signed signer is accepted either way.
  std::optional<bool> root_trusted;

  // The time of a valid timestamp by an authority the build trusts, when
  // the signature carries one.
  std::optional<TimePoint> signed_at;

  // What the signature was accepted with all the same (kSha1Note,
  // kUntrustedTimestampNote), as far as the checks got.
  std::vector<std::string> notes;

  bool valid() const { return verdict == Verdict::valid; }
};

// `signatures_xml` is the text of kSignatureFile, or nullopt when the
// package has none (the report is then unsigned_package). `files` are the
// package's file entries, kSignatureFile among them or not. `now` is the
// time the certificates are checked at when no timestamp says otherwise.
//
// Every outcome is a report: a hostile or damaged signature file is an
// invalid one, and so is a failure of the cryptography library itself, so
// that nothing unchecked can pass.
struct VerifyOptions {
  // Looking the root up among the system's takes a moment and decides
  // nothing: ask only where it is shown.
  bool report_root_trust = false;
  // The roots, besides the system's, that a timestamp's authority must
  // chain to, as PEM text: the build's (FOLDMIX_TIMESTAMP_ROOTS) unless
  // given.
  std::string_view timestamp_roots = build::kTimestampRoots;
};

SignatureReport verify_package_signature(std::optional<std::string_view> signatures_xml,
                                         std::span<const PackageFile> files, TimePoint now,
                                         const VerifyOptions& options = {});

// A certificate's or timestamp's time for people, in UTC:
// "2026-03-01 12:00:00 UTC".
std::string time_text(TimePoint time);

// Whether a valid report's signer key is one of `pins`: hex text of the
// SHA-256 of a SubjectPublicKeyInfo, in either case, with ':' or blanks
// between the bytes allowed. Several pins let a vendor change keys. False for
// a report that is not valid; fails when a pin is not such text.
Result<bool> key_is_pinned(const SignatureReport& report, std::span<const std::string> pins);

}  // namespace foldmix::package_signature
