#include "cli/verify.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace foldmix::cli {
namespace {

using nlohmann::ordered_json;
namespace ps = package_signature;

constexpr auto kTarget = logging::targets::commands;

ordered_json text_or_null(const std::string& text) { return text.empty() ? ordered_json() : ordered_json(text); }

ordered_json time_or_null(const std::optional<ps::TimePoint>& time) {
  return time ? ordered_json(rfc3339_utc(*time)) : ordered_json();
}

// The first reason an install would refuse the package, as the install
// checks them: its own signature, then the pins.
ordered_json first_problem(const installer::PackageVerification& verification) {
  if (verification.own.verdict == ps::Verdict::invalid)
    return fmt::format("The package's signature does not hold: {}", verification.own.problem);
  if (verification.matched_pin == false) return verification.pin_problem;
  return nullptr;
}

ordered_json member(const ordered_json& answer, const char* key) {
  auto found = answer.find(key);
  return found == answer.end() ? ordered_json() : *found;
}

std::string yes_no(const ordered_json& value) { return value == true ? "yes" : "no"; }

std::string text_or_none(const ordered_json& value) { return value.is_string() ? value.get<std::string>() : "none"; }

std::string pin_text(const ordered_json& pinned) {
  if (pinned.is_null()) return "not pinned in this build";
  return pinned == true ? "matches a key this build pins" : "matches no key this build pins";
}

// The package must be a regular file: a FIFO would hold the run forever.
Result<void> check_package_file(const std::filesystem::path& package) {
  auto file = open_regular_file(package);
  if (!file) return logging::logged_failure(kTarget, fmt::format("Failed to open ZXP file: {}", file.error()));
  return {};
}

}  // namespace

std::string rfc3339_utc(ps::TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

ordered_json verification_json(const installer::PackageVerification& verification) {
  const ps::SignatureReport& own = verification.own;
  return {
      {"signed", own.verdict != ps::Verdict::unsigned_package},
      {"valid", own.valid()},
      {"signer", text_or_null(own.signer)},
      {"timestamp", time_or_null(own.signed_at)},
      {"expires", time_or_null(own.expires)},
      {"pinned", verification.matched_pin ? ordered_json(*verification.matched_pin) : ordered_json()},
      {"problem", first_problem(verification)},
  };
}

ordered_json verification_answer(const installer::PackageVerification& verification) {
  ordered_json answer = verification_json(verification);
  answer["key"] = text_or_null(verification.own.key_fingerprint);
  const auto& trusted = verification.own.root_trusted;
  answer["root_trusted"] = trusted ? ordered_json(*trusted) : ordered_json();
  return answer;
}

ordered_json verification_json_form(const ordered_json& answer) {
  ordered_json printed = answer;
  printed.erase("key");
  printed.erase("root_trusted");
  return printed;
}

ordered_json unreadable_package_json(std::string_view error, bool build_pins) {
  return {
      {"signed", false},
      {"valid", false},
      {"signer", nullptr},
      {"timestamp", nullptr},
      {"expires", nullptr},
      {"pinned", build_pins ? ordered_json(false) : ordered_json()},
      {"problem", error},
  };
}

ordered_json unreadable_package_answer(const std::string& error) {
  return unreadable_package_json(error, installer::build_package_pins().any());
}

std::string verification_text(const ordered_json& answer) {
  std::vector<std::string> lines = {
      fmt::format("Signed: {}", yes_no(member(answer, "signed"))),
      fmt::format("Valid: {}", yes_no(member(answer, "valid"))),
      fmt::format("Signer: {}", text_or_none(member(answer, "signer"))),
  };
  if (const ordered_json key = member(answer, "key"); key.is_string())
    lines.push_back(fmt::format("Signer key (SHA-256, as a build pins it): {}", key.get<std::string>()));
  lines.push_back(fmt::format("Timestamp: {}", text_or_none(member(answer, "timestamp"))));
  lines.push_back(fmt::format("Expires: {}", text_or_none(member(answer, "expires"))));
  if (const ordered_json trusted = member(answer, "root_trusted"); trusted.is_boolean())
    lines.push_back(fmt::format("Root: {}", trusted == true ? "one this system trusts" : "not one this system trusts"));
  lines.push_back(fmt::format("Pinned key: {}", pin_text(member(answer, "pinned"))));
  if (const ordered_json problem = member(answer, "problem"); problem.is_string())
    lines.push_back(fmt::format("Problem: {}", problem.get<std::string>()));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

bool verification_fails(const ordered_json& answer) {
  return member(answer, "signed") != true || member(answer, "valid") != true || member(answer, "pinned") == false;
}

Result<ordered_json> verify_package_file(const CommandLine& command_line, const commands::UserFolders&) {
  const std::filesystem::path file = command_line.file.value_or("");
  logging::info(kTarget, "Command: verify_package file={}", path_text(file));
  if (auto readable = check_package_file(file); !readable) return fail(readable.error());
  const installer::PackagePins pins = installer::build_package_pins();
  const installer::IncomingPackage package{
      file, path_text(file),
      pins.pin_minisign() ? installer::read_detached_signature(file) : fail("none was looked for")};
  auto verified = installer::verify_package(package, pins, std::chrono::system_clock::now());
  if (!verified) return fail(verified.error());
  return verification_answer(*verified);
}

}  // namespace foldmix::cli
