/*
 * Turns version texts into lists of numbers and tells whether a version falls inside a range. The
 * first character of a range text decides between an interval and a lone minimum, and both forms
 * get their numbers through the same bound parser. The admission test then works on the parsed
 * numbers alone. No state is kept between calls.
 */
#include "doctor/version_range.hpp"

#include "common/unsigned_decimal.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>

namespace foldmix::doctor {
namespace {

// A manifest's version texts may stand between blanks.
constexpr std::string_view kBlanks = " \t";

// The version cut or padded with zeros to the bound's number of parts,
// compared with the bound.
std::strong_ordering compare_to_bound(const DottedVersion& version, const DottedVersion& bound) {
  DottedVersion cut = version;
  // With the bound 25.0.1, the version 25 grows to 25.0.0 and compares as less; with the bound
  // 25.0, the version 25.0.7 is cut to 25.0 and compares as equal.
  cut.resize(bound.size(), 0);
  // Part by part: libc++ 16 (the macOS build's) has no <=> on vectors.
  const auto [at, bound_at] = std::ranges::mismatch(cut, bound);
  // Both sides now have the same length, so the one end test also keeps bound_at from being read
  // past its end.
  return at == cut.end() ? std::strong_ordering::equal : *at <=> *bound_at;
}

std::optional<VersionBound> parse_bound(std::string_view text, bool inclusive) {
  auto version = parse_dotted_version(trim_blanks(text, kBlanks));
  if (!version) return std::nullopt;
  return VersionBound{std::move(*version), inclusive};
}

std::optional<VersionRange> parse_interval(std::string_view text) {
  // A lone "[" would make the length below wrap around.
  if (text.size() < 2) return std::nullopt;
  const char open = text.front();
  const char close = text.back();
  if (close != ']' && close != ')') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  const auto comma = inside.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto lower = parse_bound(inside.substr(0, comma), open == '[');
  auto upper = parse_bound(inside.substr(comma + 1), close == ']');
  // Both ends are required: "[25.0,]" has an empty upper text and is refused, not read as
  // open-ended.
  if (!lower || !upper) return std::nullopt;
  return VersionRange{std::move(*lower), std::move(*upper)};
}

}  // namespace

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
  DottedVersion parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    // An npos count takes the rest of the text. "25." therefore yields an empty last part, which
    // is refused.
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // parse_u32 takes a leading "+", which has no place inside a version.
    if (part.empty() || part.front() == '+') return std::nullopt;
    auto number = parse_u32(part);
    if (!number) return std::nullopt;
    parts.push_back(*number);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<VersionRange> parse_version_range(std::string_view text) {
  const std::string_view range = trim_blanks(text, kBlanks);
  std::optional<VersionRange> parsed;
  if (!range.empty() && (range.front() == '[' || range.front() == '('))
    parsed = parse_interval(range);
  else if (auto minimum = parse_bound(range, true))
    parsed = VersionRange{std::move(*minimum), std::nullopt};
  if (!parsed) return fail(fmt::format("\"{}\" is not a version range", text));
  return std::move(*parsed);
}

bool admits(const VersionRange& range, const DottedVersion& version) {
  const auto from_lower = compare_to_bound(version, range.lower.version);
  // An excluded bound shuts out everything that is cut down to it: "(25.0,99.9]" leaves out 25.0.7
  // as well as 25.0.
  if (from_lower < 0 || (from_lower == 0 && !range.lower.inclusive)) return false;
  if (!range.upper) return true;
  const auto from_upper = compare_to_bound(version, range.upper->version);
  return from_upper < 0 || (from_upper == 0 && range.upper->inclusive);
}

}  // namespace foldmix::doctor
