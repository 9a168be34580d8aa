#pragma once

// What a package's signatures say, judged as an install would judge them,
// for any package whatever extension it holds; nothing is locked, unpacked
// or written.
//
// The answer is {"signed", "valid", "signer", "timestamp", "expires",
// "pinned", "problem", "notes"}: the first five describe the package's own
// signature (times in RFC 3339, UTC; the timestamp's only when its authority
// is one the build trusts), "pinned" whether a key the build pins signed it
// (null when the build pins none), "problem" the first reason an install
// would refuse the package, or null, "notes" what its signature was
// accepted with all the same ("signed with SHA-1", "timestamped by an
// authority this build does not trust"), as far as it was checked.

#include "common/result.hpp"
#include "installer/package_trust.hpp"
#include "installer/places.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace foldmix::commands {

// Checks the package at `file` against this build's pins. The file is read
// once, into a private folder under the places' temporary folder
// (installer/package_copy.hpp), and judged from that copy alone. Fails only
// when the package cannot be read, with the installer's text, or when there
// are no places to copy it to.
Result<nlohmann::ordered_json> verify_package_file(const std::filesystem::path& file,
                                                   const Result<installer::Places>& places);

nlohmann::ordered_json verification_json(const installer::PackageVerification& verification);

// The answer the tool's text form is made from: verification_json, then
// "key" (the signer key's SHA-256 fingerprint, what a vendor pins; null when
// unsigned) and "root_trusted" (null when unknown).
nlohmann::ordered_json verification_answer(const installer::PackageVerification& verification);

// "2026-12-17T10:00:00Z".
std::string rfc3339_utc(package_signature::TimePoint time);

}  // namespace foldmix::commands
