// The strict JSON reader: what a document may not hold, the first problem in
// document order, and how the parser's own failures are described.

#include "common/strict_json.hpp"
#include "common/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::strict_json {
namespace {

using nlohmann::json;

// Small limits, so that short literals can reach them: 64 bytes in all and three open arrays or
// objects at once.
constexpr DocumentRules kRules{.max_bytes = 64, .max_bytes_text = "64 bytes", .max_depth = 3};

// A document accepted by mistake yields a text that equals no expected error, so the comparison
// fails without reading an error that is not there.
std::string error_of(const Result<json>& result) { return result ? "(no failure)" : result.error(); }

// Problems are named in document order, so members and depth have to be checked while the text is
// read. After a full parse a repeated member would no longer show, and a later syntax error would
// hide it.
TEST(StrictJsonDocument, RefusesWhatAValueFromOutsideMustNotHold) {
  const std::string long_key(100, 'k');
  // Byte positions count from 1 and point at the last byte read. In {"a":1 "a":2} the unexpected
  // string takes bytes 8 to 10, so the error is at byte 10. The size case is 61 letters plus 4
  // bytes of brackets and quotes, 65 in all.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a member twice", R"({"a":1,"b":2,"a":3})", R"(the member "a" appears twice in one object)"},
      {"a member twice at depth", R"([{"x":{"k":1,"k":2}}])", R"(the member "k" appears twice in one object)"},
      {"arrays deeper than the cap", "[[[[]]]]", "it nests values deeper than 3 levels"},
      {"objects and arrays deeper than the cap", R"({"a":{"b":[{}]}})", "it nests values deeper than 3 levels"},
      {"larger than the limit", fmt::format(R"(["{}"])", std::string(61, 'x')),
       "it is larger than 64 bytes (65 bytes)"},
      {"empty", "", "it is empty"},
      {"only blanks", " \n\t", "it is not JSON (it ends early)"},
      {"cut off", R"({"a":[1,)", "it is not JSON (it ends early)"},
      {"not JSON at all", "<html>", "it is not JSON (syntax error at byte 1)"},
      {"a trailing comma", "[1,]", "it is not JSON (syntax error at byte 4)"},
      {"text after the value", "{} x", "it is not JSON (syntax error at byte 4)"},
      {"invalid UTF-8 in a string", "[\"\xFF\"]", "it is not JSON (syntax error at byte 3)"},
      {"a number beyond a double", "[1e999]", "it is not JSON"},
      // The first problem in document order is the one named.
      {"a member twice before a syntax error", R"({"a":1,"a":2,)", R"(the member "a" appears twice in one object)"},
      {"too deep before a syntax error", "[[[[1,]", "it nests values deeper than 3 levels"},
      {"a syntax error before a member twice", R"({"a":1 "a":2})", "it is not JSON (syntax error at byte 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_document(c.text, kRules)), c.error);
  }
  // A long member name is quoted cut short.
  const std::string twice = fmt::format(R"({{"{0}":1,"{0}":2}})", long_key);
  // The document is 211 bytes long, so it needs a wider size limit than kRules to get as far as
  // its members. Of the 100 letters in the name, 64 are quoted, followed by dots.
  EXPECT_EQ(error_of(read_document(twice, {.max_bytes = 1024, .max_bytes_text = "1 KiB", .max_depth = 3})),
            fmt::format(R"(the member "{}..." appears twice in one object)", std::string(64, 'k')));
}

TEST(StrictJsonDocument, ReadsWhatTheRulesAllowAsTheParserWould) {
  // Each text sits within kRules, some right at the edge: 60 letters plus 4 bytes make exactly 64.
  // The last text is 63 bytes long and holds the largest unsigned 64-bit number.
  const std::vector<std::string> accepted = {
      R"([{"a":1},{"a":2}])",                                  // one name in sibling objects
      R"({"a":{"a":{"a":1}}})",                                // one name at each level
      "[[[]]]",                                                // exactly as deep as the cap
      fmt::format(R"(["{}"])", std::string(60, 'x')),          // exactly as large as the limit
      "\xEF\xBB\xBF {\"n\":null}",                             // a byte order mark, blanks
      R"({"i":-1,"u":18446744073709551615,"f":2.5,"s":"\u00e9","b":true})",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    const auto read = read_document(text, kRules);
    ASSERT_TRUE(read) << read.error();
    // The plain parser is the reference: the strict rules may refuse a document but must not
    // change the value of one they accept.
    EXPECT_EQ(*read, json::parse(text));
  }
}

// Stops at any member named "stop"; counts the values it sees.
class StoppingReader final : public EventReader {
 public:
  // Counts scalars only; member names, arrays and objects are not counted.
  int values = 0;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return true; }
  // The result of stop() is handed back to end the reading, and its text is what refusal() gives
  // afterwards.
  bool key(string_t& name) override { return name == "stop" ? stop("met \"stop\"") : true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }

 private:
  // Returning true asks for the next event, so no scalar ends the reading.
  bool value() {
    ++values;
    return true;
  }
};

TEST(StrictJsonEvents, TheReadersRefusalEndsTheReading) {
  StoppingReader reader;
  // The values seen are 1, 2 and 3. Reading ends at the name "stop", before its value 4, so the
  // garbage after the object is not reached and no syntax error is recorded.
  EXPECT_FALSE(read_events(R"({"a":1,"b":[2,3],"stop":4,"c":5} trailing garbage)", reader));
  EXPECT_EQ(reader.refusal(), "met \"stop\"");
  EXPECT_FALSE(reader.syntax_error());
  EXPECT_EQ(reader.values, 3);

  // A fresh reader, as the count and the refusal stay in the reader after a run.
  StoppingReader whole;
  EXPECT_TRUE(read_events(R"({"a":1,"b":[2,3]})", whole));
  EXPECT_FALSE(whole.refusal());
  EXPECT_FALSE(whole.syntax_error());
  EXPECT_EQ(whole.values, 3);
}

TEST(StrictJsonEvents, DescribesTheParsersFailuresShortAndAsValidText) {
  // The overflowing number spans bytes 2 to 6, hence byte 6. In the last case the bracket, the
  // quote and 100 letters come first, which puts the control character at byte 103. The quoted
  // input is cut after 64 characters: the quote and 63 letters.
  const struct {
    std::string text;
    std::size_t byte;
    std::string message;
    bool number_overflow;
  } cases[] = {
      {"", 1,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal",
       false},
      {"[1e999]", 6, "number overflow parsing '1e999'", true},
      {"[\"" + std::string(100, 'b') + "\x01\"]", 103,
       "parse error at line 1, column 103: syntax error while parsing value - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(63, 'b') + "...'",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StoppingReader reader;
    EXPECT_FALSE(read_events(c.text, reader));
    // An ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(reader.syntax_error());
    EXPECT_EQ(reader.syntax_error()->byte, c.byte);
    EXPECT_EQ(reader.syntax_error()->message, c.message);
    EXPECT_EQ(reader.syntax_error()->number_overflow, c.number_overflow);
  }

  // The parser's message quotes the input it has read, here bytes that are not UTF-8. The
  // description must still be valid text, so only a part of its wording and its validity are
  // checked.
  StoppingReader reader;
  EXPECT_FALSE(read_events("[\"\xFF\xFE\"]", reader));
  ASSERT_TRUE(reader.syntax_error());
  EXPECT_NE(reader.syntax_error()->message.find("ill-formed UTF-8 byte"), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(reader.syntax_error()->message)) << reader.syntax_error()->message;
}

}  // namespace
}  // namespace foldmix::strict_json
