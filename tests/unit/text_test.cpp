#include "common/text.hpp"

#include <gtest/gtest.h>

namespace foldmix {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /Applications", "plain /Applications"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated three-byte sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong lead bytes are invalid alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(QuotedAsSome, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_as_some("1.2.3"), "Some(\"1.2.3\")");
  EXPECT_EQ(quoted_as_some(""), "Some(\"\")");
  EXPECT_EQ(quoted_as_some("a\"b\\c\nd\te\x01"), "Some(\"a\\\"b\\\\c\\nd\\te\\u{1}\")");
}

TEST(TrimWhiteSpace, StripsAsciiAndUnicodeSpacesAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  14.5\n", "14.5"},
      {"\t\r\n\v\f1\f", "1"},
      {"\xC2\xA0" "1.2" "\xE3\x80\x80", "1.2"},        // no-break and ideographic spaces
      {"\xE2\x80\xA8" "a b" "\xC2\x85", "a b"},         // inner blanks stay
      {"\xC2", "\xC2"},                                    // a cut sequence is not a space
      {"", ""},
      {" \n\xE2\x80\x83 ", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace foldmix
