/*
 * Parses semantic versions into views and ranks them. parse_semantic_version peels the text from
 * the right: build metadata, then the pre-release, then the three numbers; the first broken rule
 * becomes the error. compare goes through the parts by weight and stops at the first difference.
 * Parsing refuses leading zeros, which is what lets the comparison treat numbers as text of any
 * length.
 */
#include "common/version_order.hpp"

#include "common/excerpt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace foldmix {
namespace {

bool all_digits(std::string_view text) {
  // Empty text is no number, so "1..2" fails the check for three numbers.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Yields one part more than there are separators: "1." gives "1" and an empty part, and empty
  // text gives one empty part.
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string leading_zero(std::string_view number) {
  return fmt::format("the number {} has a leading zero", quoted_excerpt(number));
}

// The dot-separated identifiers of a pre-release or build part; numbers in
// a pre-release carry no leading zero.
Result<std::vector<std::string_view>> identifiers(std::string_view text, std::string_view part, bool numbers_strict) {
  auto ids = split(text, '.');
  for (const auto id : ids) {
    // Also catches a bare "1.2.3-", whose pre-release splits into one empty part. It must come
    // before the character check, which empty text would pass.
    if (id.empty()) return fail(fmt::format("the {} has an empty identifier", part));
    if (!identifier_chars(id))
      return fail(fmt::format("the {} identifier {} has a character other than letters, digits and \"-\"", part,
                              quoted_excerpt(id)));
    // Concerns only identifiers made wholly of digits: "01" is refused, while "0" and "0a" pass.
    if (numbers_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return fail(leading_zero(id));
  }
  return ids;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length, compared without converting: without leading
// zeros the longer one is larger.
int compare_numbers(std::string_view a, std::string_view b) {
  // 9 ranks below 10 by length alone; at equal length, text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) return compare_numbers(a, b);
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers rank below words
  return sign(a.compare(b));                           // ASCII order
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view build;
  // Cut off first because build metadata may itself contain "-": in "1.0.0+a-b" the dash does not
  // start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (auto ids = identifiers(build, "build metadata", false); !ids) return fail(ids.error());
  }
  SemanticVersion version;
  // Only the first dash separates; in "1.0.0-x-y" the pre-release is "x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto ids = identifiers(text.substr(dash + 1), "pre-release", true);
    if (!ids) return fail(ids.error());
    version.pre_release = std::move(*ids);
    text = text.substr(0, dash);
  }
  // The shape is checked before leading zeros, so "01.2" is reported as not being
  // major.minor.patch.
  const auto numbers = split(text, '.');
  if (numbers.size() != 3 || !std::all_of(numbers.begin(), numbers.end(), all_digits))
    return fail("expected major.minor.patch");
  for (const auto number : numbers)
    if (number.size() > 1 && number[0] == '0') return fail(leading_zero(number));
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  return version;
}

std::string not_a_semantic_version(std::string_view text, std::string_view why) {
  return fmt::format("{} is not a semantic version ({})", quoted_excerpt(text), why);
}

// Expects parts as parse_semantic_version leaves them: with a leading zero, "01" would rank above
// "9" for being longer.
int compare(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (const int order = compare_numbers(x, y); order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  // For alpha.1 against alpha.beta, the first identifiers tie and then the number ranks below the
  // word. For alpha against alpha.1, the one shared identifier ties and the length decides.
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  // Equal so far: the longer list of identifiers ranks higher.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
  // `a` is parsed first, so when both texts are invalid the error names `a`.
  const auto first = parse_semantic_version(a);
  if (!first) return fail(not_a_semantic_version(a, first.error()));
  const auto second = parse_semantic_version(b);
  if (!second) return fail(not_a_semantic_version(b, second.error()));
  return compare(*first, *second);
}

}  // namespace foldmix
