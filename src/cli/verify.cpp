/*
 * Turns the answer of a package verification into what the tool prints and into its success or
 * failure. verification_text writes the lines for a person, verification_json_form cuts the answer
 * down for --json, unreadable_package_answer supplies an answer when the package could not be
 * read, and verification_fails decides whether the run failed. The text and the failure check read
 * members through member(), so both treat a missing one as null.
 */
#include "cli/verify.hpp"

#include "installer/package_trust.hpp"
#include "package_signature/package_signature.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace foldmix::cli {
namespace {

using nlohmann::ordered_json;
namespace ps = package_signature;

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

}  // namespace

ordered_json verification_json_form(const ordered_json& answer) {
  ordered_json printed = answer;
  // Works on a copy; erasing a key that is absent does nothing.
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
      {"notes", ordered_json::array()},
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
  // The key, like the root further down, gets no line at all when absent or null, whereas signer,
  // timestamp and expires then print "none".
  if (const ordered_json key = member(answer, "key"); key.is_string())
    lines.push_back(fmt::format("Signer key (SHA-256, as a build pins it): {}", key.get<std::string>()));
  lines.push_back(fmt::format("Timestamp: {}", text_or_none(member(answer, "timestamp"))));
  lines.push_back(fmt::format("Expires: {}", text_or_none(member(answer, "expires"))));
  if (const ordered_json trusted = member(answer, "root_trusted"); trusted.is_boolean())
    lines.push_back(fmt::format("Root: {}", trusted == true ? "one this system trusts" : "not one this system trusts"));
  lines.push_back(fmt::format("Pinned key: {}", pin_text(member(answer, "pinned"))));
  if (const ordered_json notes = member(answer, "notes"); notes.is_array())
    for (const ordered_json& note : notes)
      if (note.is_string()) lines.push_back(fmt::format("Note: {}", note.get<std::string>()));
  // A missing pinned member reads as null and so brings the warning too.
  if (member(answer, "pinned").is_null()) lines.push_back(fmt::format("Warning: {}", ps::kUnpinnedBuild));
  if (const ordered_json problem = member(answer, "problem"); problem.is_string())
    lines.push_back(fmt::format("Problem: {}", problem.get<std::string>()));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Each comparison needs a real JSON boolean: a missing signed or valid fails the run, but a null
// pinned does not, as the build then has nothing to match. With signed and valid true, pinned
// false fails and pinned null passes.
bool verification_fails(const ordered_json& answer) {
  return member(answer, "signed") != true || member(answer, "valid") != true || member(answer, "pinned") == false;
}

}  // namespace foldmix::cli
