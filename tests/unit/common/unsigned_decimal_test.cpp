/*
 * Pins which texts are read as an unsigned 32-bit number, alone or as the part of a version before
 * its first dot; what does not fit gives an empty optional, not zero.
 */
#include "common/unsigned_decimal.hpp"

#include <gtest/gtest.h>

namespace foldmix {
namespace {

TEST(ParseU32, DigitsWithAnOptionalPlus) {
  // The largest value is 4294967295; one more is refused, not wrapped to 0.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"28", 28},         {"+29", 29},      {"007", 7},         {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},         {"+", {}},          {"-1", {}},
      {" 28", {}},        {"28 ", {}},      {"2a", {}},         {"++1", {}},
      {"unknown", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_u32(text), value) << "'" << text << "'";
}

TEST(MajorVersion, NumberBeforeTheFirstDot) {
  EXPECT_EQ(major_version("29.1.0"), 29u);
  EXPECT_EQ(major_version("30"), 30u);
  // Nothing stands before the dot, so there is no number.
  EXPECT_EQ(major_version(".5"), std::nullopt);
  EXPECT_EQ(major_version("unknown"), std::nullopt);
  EXPECT_EQ(major_version("+25.0"), 25u);
}

}  // namespace
}  // namespace foldmix
