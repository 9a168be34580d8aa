/*
 * Turns the installer's signature check of one package into a JSON answer. verify_package_file
 * opens the package, copies it into a temporary folder and hands the verdict on that copy to
 * verification_answer, which adds two fields to the object verification_json builds. A bad
 * signature or an unmatched pin is reported in the answer, while a step that fails ends the call
 * with an error.
 */
#include "commands/package_verification.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "installer/package_copy.hpp"
#include "installer/staging.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace foldmix::commands {
namespace {

using nlohmann::ordered_json;
namespace ps = package_signature;

ordered_json text_or_null(const std::string& text) { return text.empty() ? ordered_json() : ordered_json(text); }

ordered_json time_or_null(const std::optional<ps::TimePoint>& time) {
  return time ? ordered_json(rfc3339_utc(*time)) : ordered_json();
}

// The first reason an install would refuse the package, as the install
// checks them: its own signature, then the pins.
ordered_json first_problem(const installer::PackageVerification& verification) {
  if (verification.own.verdict == ps::Verdict::invalid)
    return fmt::format("The package's signature does not hold: {}", verification.own.problem);
  // matched_pin is optional, and an empty one does not equal false: a build without pins gets past
  // this line to null, while a package that matches none of the pins stops here.
  if (verification.matched_pin == false) return verification.pin_problem;
  return nullptr;
}

constexpr auto kTarget = logging::targets::commands;

}  // namespace

std::string rfc3339_utc(ps::TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // tm counts years from 1900 and months from 0, so a tm_year of 126 and a tm_mon of 11 print as
  // 2026-12.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

ordered_json verification_json(const installer::PackageVerification& verification) {
  const ps::SignatureReport& own = verification.own;
  // A list of pairs that each start with a string becomes an object, and ordered_json keeps them
  // in this order. "signed" stays true for an invalid signature, since only unsigned_package makes
  // it false.
  return {
      {"signed", own.verdict != ps::Verdict::unsigned_package},
      {"valid", own.valid()},
      {"signer", text_or_null(own.signer)},
      {"timestamp", time_or_null(own.signed_at)},
      {"expires", time_or_null(own.expires)},
      {"pinned", verification.matched_pin ? ordered_json(*verification.matched_pin) : ordered_json()},
      {"problem", first_problem(verification)},
      {"notes", own.notes},
  };
}

ordered_json verification_answer(const installer::PackageVerification& verification) {
  ordered_json answer = verification_json(verification);
  answer["key"] = text_or_null(verification.own.key_fingerprint);
  const auto& trusted = verification.own.root_trusted;
  answer["root_trusted"] = trusted ? ordered_json(*trusted) : ordered_json();
  return answer;
}

Result<ordered_json> verify_package_file(const std::filesystem::path& file, const Result<installer::Places>& places) {
  // The package is opened before the places are looked at, so an unreadable package is reported as
  // such even when there is no home folder.
  auto opened = installer::open_package_file(file);
  if (!opened) return logging::logged_failure(kTarget, opened.error());
  if (!places) return fail(places.error());
  auto folder = installer::make_download_folder(places->temp());
  if (!folder) return logging::logged_failure(kTarget, fmt::format("Failed to create temp dir: {}", folder.error()));
  const installer::PackagePins pins = installer::build_package_pins();
  auto package = installer::copy_incoming_package(*opened, file, folder->path(), pins);
  if (!package) return logging::logged_failure(kTarget, package.error());
  auto verified = installer::verify_package(*package, pins, std::chrono::system_clock::now());
  if (!verified) return fail(verified.error());
  return verification_answer(*verified);
}

}  // namespace foldmix::commands
