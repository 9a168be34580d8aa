#pragma once

// verify --file PATH: what a package's signatures say, judged as an install
// would judge them, for any package whatever extension it holds; nothing is
// locked, unpacked or written.
//
// The answer is {"signed", "valid", "signer", "timestamp", "expires",
// "pinned", "problem"}: the first five describe the package's own signature
// (times in RFC 3339, UTC), "pinned" whether a key the build pins signed it
// (null when the build pins none), "problem" the first reason an install
// would refuse the package, or null.

#include "cli/command_line.hpp"
#include "installer/package_trust.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace foldmix::cli {

// The subcommand's operation: checks the package --file names. Fails only
// when the package cannot be read, with the installer's text.
Result<nlohmann::ordered_json> verify_package_file(const CommandLine& command_line, const commands::UserFolders&);

nlohmann::ordered_json verification_json(const installer::PackageVerification& verification);

// The answer the text form is made from: verification_json, then "key" (the
// signer key's SHA-256 fingerprint, what a vendor pins; null when unsigned)
// and "root_trusted" (null when unknown).
nlohmann::ordered_json verification_answer(const installer::PackageVerification& verification);

// The answer without what only the text form shows: verification_json's shape.
nlohmann::ordered_json verification_json_form(const nlohmann::ordered_json& answer);

// The answer for a package that cannot be read, `error` being why; `pinned`
// is false where the build pins a key (none matched), null where it pins none.
nlohmann::ordered_json unreadable_package_json(std::string_view error, bool build_pins);
// The same for this build's pins.
nlohmann::ordered_json unreadable_package_answer(const std::string& error);

// "Signed: yes" and so on, one line a member, "Problem: ..." only when there
// is one; without a final newline.
std::string verification_text(const nlohmann::ordered_json& answer);

// Whether the answer fails the run: unless the package is signed, its
// signature holds and, where the build pins keys, a pinned key signed it.
bool verification_fails(const nlohmann::ordered_json& answer);

// "2026-12-17T10:00:00Z".
std::string rfc3339_utc(package_signature::TimePoint time);

}  // namespace foldmix::cli
