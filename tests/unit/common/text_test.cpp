/*
 * Pins the text helpers with small tables of input and expected output, down to single bytes. The
 * UTF-8 functions are also held against one another: lossy_utf8 must leave a text unchanged
 * exactly when is_valid_utf8 accepts it, and is_valid_utf8 in turn is the reference for
 * Utf8Checker, which takes the text in pieces. Quoting, trimming and shortening follow, with cases
 * where a character of several bytes lies at the edge.
 */
#include "common/excerpt.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace foldmix {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\xFFb" would
  // be read as one escape, not as a byte and the letter b.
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

// Every text checked whole and cut into two pieces at every place.
TEST(Utf8Checker, AgreesWithTheWholeCheckWhereverTheTextIsCut) {
  const std::string texts[] = {
      "plain", "caf\xC3\xA9 au lait", "\xE2\x82\xAC\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80",
      "a\xFF" "b", "\xE2\x82", "\xE2\x82x", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\xC3",
      "\x80", "",
  };
  for (const std::string& text : texts) {
    // Cuts at 0 and at the full length are included, so one piece may be empty. The empty text
    // still gets one round, with two empty pieces.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      Utf8Checker checker;
      const bool first = checker.add(std::string_view(text).substr(0, cut));
      const bool second = checker.add(std::string_view(text).substr(cut));
      EXPECT_EQ(checker.finish(), is_valid_utf8(text)) << '"' << text << "\" cut at " << cut;
      // A refusal is final: no later piece may turn it back. The reverse does not hold, as a text
      // that merely ends early, such as "x\xC3", is only failed by finish().
      if (!first) {
        EXPECT_FALSE(second);
      }
    }
  }
}

TEST(Utf8Checker, TakesASequenceSpreadOverSeveralPieces) {
  Utf8Checker checker;
  // An incomplete sequence is no error yet, so all four single-byte pieces are accepted.
  for (const char byte : std::string("\xF0\x9F\x98\x80")) EXPECT_TRUE(checker.add(std::string_view(&byte, 1)));
  EXPECT_TRUE(checker.finish());
  Utf8Checker unfinished;
  // Two bytes of a four-byte character: fine so far, but not as the end of a text.
  EXPECT_TRUE(unfinished.add("ok \xF0\x9F"));
  EXPECT_FALSE(unfinished.finish());
}

TEST(QuotedAsSome, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_as_some("1.2.3"), "Some(\"1.2.3\")");
  EXPECT_EQ(quoted_as_some(""), "Some(\"\")");
  // Newline and tab get their short escapes; the other control character is written as hex in
  // braces without leading zeros.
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

TEST(Utf8Prefix, KeepsAtMostMaxBytesWithoutSplittingACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view kept;
  };
  // The limit counts bytes. "ab€x" takes 2 + 3 + 1 bytes, so a limit of 4 falls back to "ab". The
  // kept text can even be empty when the first character alone is too long.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde"},
      {"abcd\xC3\xA9", 5, "abcd"},                 // é would be split
      {"ab\xE2\x82\xAC" "x", 4, "ab"},             // so would €
      {"ab\xE2\x82\xAC" "x", 5, "ab\xE2\x82\xAC"},  // € whole
      {"\xE2\x82\xAC", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.kept) << c.text << " " << c.max_bytes;
}

TEST(TrimBlanks, StripsOnlyTheNamedBlanksAtTheEndsItIsAskedFor) {
  struct Case {
    // The set of blanks, then what trim_blanks and trim_blanks_end must give. The blanks are
    // single characters in any order, not a sequence to match.
    std::string_view text, blanks, both, end;
  };
  const Case cases[] = {
      {" \t1.0 \t", " \t", "1.0", " \t1.0"},
      {"\r\nvalue\r\n", "\r\n", "value", "\r\nvalue"},
      {" a b ", " ", "a b", " a b"},              // inner blanks stay
      {"\n x \n", " ", "\n x \n", "\n x \n"},     // blanks not named stay
      {" \t \t", " \t", "", ""},
      {"", " ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_blanks(c.text, c.blanks), c.both) << c.text;
    EXPECT_EQ(trim_blanks_end(c.text, c.blanks), c.end) << c.text;
  }
}

}  // namespace
}  // namespace foldmix
