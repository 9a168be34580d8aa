// The one rule for a version number that the package manifest, the version
// marker and the kept file lists are held to.

#include "common/version_number.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace foldmix {
namespace {

TEST(VersionNumber, LettersDigitsAndFourMarksUpToSixtyFourBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"1.2.3", true},
      {"2.0.0-beta.1+build_7", true},
      {"v10", true},
      {"0", true},
      {std::string(64, '9'), true},
      {std::string(65, '9'), false},
      {"", false},
      {"1.2 beta", false},
      {"1.2.3\n", false},
      {"1/2", false},
      {"1.0;rm", false},
      {"\x1b[2J", false},
      {"1.0\x7f", false},
      {"1.0\xC2\x9B", false},
      {"\xC3\xA9t\xC3\xA9", false},  // letters, but not ASCII ones
      {std::string("1\0" "2", 3), false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(is_version_number(text), accepted) << text;
}

}  // namespace
}  // namespace foldmix
