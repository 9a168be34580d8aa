// Base64 as signature files carry it: white space anywhere, padding only at
// the end, nothing past the size asked for.

#include "package_signature/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace foldmix::package_signature {
namespace {

// Runs a table of texts through decode_base64 and checks either the decoded bytes or a refusal,
// which nullopt in `bytes` stands for. The cap counts decoded bytes, not characters. So QUJD,
// which gives three bytes, passes with a cap of 3 and is refused with 2.
struct Base64Case {
  std::string text;
  std::size_t max_bytes;
  std::optional<std::string> bytes;
};

TEST(Base64, DecodesOnlyWellFormedTextWithinItsCap) {
  const Base64Case cases[] = {
      {"QUJD", 3, "ABC"},
      {"QUI=", 3, "AB"},
      {"QQ==", 3, "A"},
      {" QU\r\nJD\tRA==\n", 4, "ABCD"},
      {"AAE=", 2, std::string("\0\1", 2)},
      {"QUJD", 2, std::nullopt},
      {"QUJDRA==", 3, std::nullopt},
      {"", 3, std::nullopt},
      {"  \n", 3, std::nullopt},
      {"QUJ", 3, std::nullopt},
      {"QQ=", 3, std::nullopt},
      {"Q===", 3, std::nullopt},
      {"=QUJ", 3, std::nullopt},
      {"QQ==QQ==", 6, std::nullopt},
      {"QU*D", 3, std::nullopt},
      {"QU-_", 3, std::nullopt},
      {std::string(100000, 'A'), 3, std::nullopt},
  };
  for (const Base64Case& c : cases) {
    const auto decoded = decode_base64(c.text, c.max_bytes);
    if (!c.bytes) {
      // Only the first 20 characters go in the message, since one refused text is 100,000
      // characters long.
      EXPECT_FALSE(decoded.has_value()) << c.text.substr(0, 20);
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.text;
    // Built from both iterators, so a NUL byte counts: AAE= must give two bytes.
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace foldmix::package_signature
