// Reading one named entry's bytes without unpacking the archive: the entry
// an extraction would leave, a cap on its size, and an entry that is
// missing, a folder or damaged.

#include "zip/extract.hpp"

#include "support/crafted_zip.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace foldmix::zip {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test's own words, handed to read_entry and expected back, which shows that the caller
// chooses the message for an entry over the cap.
constexpr std::string_view kTooLarge = "the entry is larger than its cap";

struct Case {
  std::string name;
  json entries;
  std::size_t cap;
  // The bytes read, nothing for no such entry; or the start of the failure.
  std::optional<std::string> bytes;
  // Empty when the read should succeed. Otherwise only the start of the error is compared, and
  // bytes is not looked at.
  std::string failure;
};

TEST(ReadEntry, ReadsTheNamedFileEntryAloneAndWithinItsCap) {
  const testing::TempDir work;
  const std::string long_text(200'000, 'x');
  const json other = {{"name", "index.html"}, {"data", "<p>panel</p>"}, {"method", "deflate"}};
  // The cap is inclusive: 200,000 bytes pass a cap of 200,000, while 9 bytes fail a cap of 8. The
  // entry that declares 4 bytes but holds 9 stays under its cap of 64, so its failure comes from
  // the mismatch and not from the cap. json::array wraps the lone entry because braces around a
  // single json value may copy it instead of making an array.
  const std::vector<Case> cases{
      {"stored", {other, {{"name", "META-INF/sig.xml"}, {"data", "<signed/>"}}}, 64, "<signed/>", ""},
      {"deflated, in several pieces",
       {{{"name", "META-INF/sig.xml"}, {"data", long_text}, {"method", "deflate"}}, other},
       long_text.size(),
       long_text,
       ""},
      {"empty", {{{"name", "META-INF/sig.xml"}, {"data", ""}}}, 64, "", ""},
      {"the later of two of the name, as an extraction leaves it",
       {{{"name", "META-INF/sig.xml"}, {"data", "first"}}, other, {{"name", "META-INF/sig.xml"}, {"data", "second"}}},
       64,
       "second",
       ""},
      {"not there", json::array({other}), 64, std::nullopt, ""},
      {"only a folder of the name", {{{"name", "META-INF/sig.xml/"}, {"data", ""}}, other}, 64, std::nullopt, ""},
      {"a byte over the cap", {{{"name", "META-INF/sig.xml"}, {"data", "123456789"}}}, 8, std::nullopt,
       std::string(kTooLarge)},
      {"more bytes than its header declares",
       {other, {{"name", "META-INF/sig.xml"}, {"data", "123456789"}, {"method", "deflate"}, {"size", 4}}},
       64,
       std::nullopt,
       "Failed to read archive entry 1: "},
      {"damaged data",
       {{{"name", "META-INF/sig.xml"}, {"data", "not deflate data"}, {"method", 8}, {"size", 16}}},
       64,
       std::nullopt,
       "Failed to read archive entry 0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row reuses this path; the archive opened from it goes out of scope before the next row
    // writes the file again.
    const fs::path zip = work.path() / "package.zip";
    auto made = testing::craft_zip({{"writer", "raw"}, {"entries", c.entries}}, zip);
    ASSERT_TRUE(made && made->success());
    auto archive = open_archive(zip);
    ASSERT_TRUE(archive) << archive.error();
    const auto read = read_entry(*archive, {"META-INF/sig.xml", c.cap, kTooLarge});
    if (!c.failure.empty()) {
      ASSERT_FALSE(read);
      EXPECT_THAT(read.error(), ::testing::StartsWith(c.failure));
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // A missing entry is a successful read without a value, which keeps it distinct from an empty
    // file, read as an empty string.
    EXPECT_EQ(*read, c.bytes);
  }
}

}  // namespace
}  // namespace foldmix::zip
