/*
 * Tells whether the signer key of a report is among the pinned ones by comparing hex text.
 * normalized_pin brings a pin to 64 lower-case digits, the form key_fingerprint has, so "AB:CD"
 * and "abcd" read alike.
 */
#include <fmt/format.h>

#include <cctype>

#include "common/excerpt.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {
namespace {

// The pin as 64 lower-case hex digits; nothing when it is not a SHA-256 in hex.
std::optional<std::string> normalized_pin(std::string_view pin) {
  std::string digits;
  for (char c : pin) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (digits.size() != 2 * Sha256{}.size()) return std::nullopt;
  return digits;
}

}  // namespace

Result<bool> key_is_pinned(const SignatureReport& report, std::span<const std::string> pins) {
  bool pinned = false;
  for (const std::string& pin : pins) {
    const auto digits = normalized_pin(pin);
    // The loop has no early exit on a match, so a malformed pin fails the call even when it
    // follows one that matched.
    if (!digits) return fail(fmt::format("the pinned key {} is not a SHA-256 fingerprint in hex", quoted_excerpt(pin)));
    pinned = pinned || (report.valid() && *digits == report.key_fingerprint);
  }
  return pinned;
}

}  // namespace foldmix::package_signature
