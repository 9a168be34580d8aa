// Switching the CEP debug mode for the detected Illustrator installations,
// against a fixture applications folder and a fake `defaults`, and in every
// CSXS domain for an install.

#include "debug_mode/debug_mode.hpp"
#include "logging/targets.hpp"
#include "support/app_bundles.hpp"
#include "support/capture_logger.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace foldmix::debug_mode {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// take() drains the captured log, so each call sees just the records logged since the last drain.
// Records under other targets, such as those of detection, are dropped here and are gone for later
// calls too.
std::vector<std::string> debug_mode_lines() {
  std::vector<std::string> out;
  for (auto& r : testing::captured_log().take())
    if (r.target == logging::targets::debug_mode) out.push_back(std::string(logging::level_text(r.level)) + " " + r.message);
  return out;
}

class DebugModeTest : public ::testing::Test {
 protected:
  // The captured log is shared between tests. It is emptied here so that the exact line lists
  // below hold nothing from an earlier test.
  void SetUp() override {
    tools_.add("defaults");
    testing::captured_log().take();
  }
  // The year goes into the folder name and the version into the bundle. The version picks the CSXS
  // number: 24.1 leads to 10, 25.0 and 29.2.1 to 11, and 30.0 to 12.
  void install(const std::string& year, const std::string& version) {
    testing::write_app_bundle(apps_.path(), "Adobe Illustrator " + year + "/Adobe Illustrator.app", version);
  }
  std::vector<std::string> written_domains() const {
    std::vector<std::string> domains;
    for (const auto& call : tools_.calls("defaults")) domains.push_back(call.at(1));
    return domains;
  }

  platform::Tools tools() const { return tools_.tools(home_.path()); }

  // Starts empty, so a test that calls no install() has nothing to detect.
  testing::TempDir apps_;
  testing::TempDir home_;
  testing::FakeTools tools_;
};

TEST_F(DebugModeTest, VersionsSharingARuntimeAreWrittenOnce) {
  install("2021", "25.0");
  install("2025", "29.2.1");
  auto result = set_debug_mode(tools(), true, apps_.path());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Debug mode enabled for: CSXS.11");
  // 25.0 and 29.2.1 both map to CSXS 11. The exact list of calls fails if the same domain is
  // written a second time.
  EXPECT_THAT(tools_.calls("defaults"), ElementsAre(Args{"write", "com.adobe.CSXS.11", "PlayerDebugMode", "1"}));
  EXPECT_THAT(debug_mode_lines(), ElementsAre("INFO Setting debug mode: enable=true", "INFO Detected CSXS versions: {11}",
                                              "INFO Debug mode result: Debug mode enabled for: CSXS.11"));
}

TEST_F(DebugModeTest, VersionsAreWrittenInAscendingOrderAndOffWritesZero) {
  // Installed newest first, yet the writes are expected as 10 and then 12, so neither the order of
  // installation nor newest-first order may carry through.
  install("2026", "30.0");
  install("2020", "24.1");
  auto result = set_debug_mode(tools(), false, apps_.path());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Debug mode disabled for: CSXS.10, CSXS.12");
  // Switching off writes "0" to the key instead of deleting it.
  EXPECT_THAT(tools_.calls("defaults"), ElementsAre(Args{"write", "com.adobe.CSXS.10", "PlayerDebugMode", "0"},
                                                    Args{"write", "com.adobe.CSXS.12", "PlayerDebugMode", "0"}));
}

TEST_F(DebugModeTest, FailedWritesAreLeftOutOfTheResult) {
  install("2026", "30.0");
  install("2020", "24.1");
  // One domain failing does not end the run: CSXS.12 is still written, and the result names that
  // one alone.
  tools_.exit_with_for("defaults", "com.adobe.CSXS.10", "1");
  EXPECT_EQ(*set_debug_mode(tools(), true, apps_.path()), "Debug mode enabled for: CSXS.12");

  // Now neither write succeeds, which turns the whole call into an error instead of a success with
  // an empty list. CSXS.10 is set again because it was given its own exit code above.
  tools_.exit_with("defaults", "signal");
  tools_.exit_with_for("defaults", "com.adobe.CSXS.10", "signal");
  testing::captured_log().take();
  auto none = set_debug_mode(tools(), true, apps_.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to update PlayerDebugMode for any CSXS version.");
  EXPECT_THAT(debug_mode_lines().back(), "ERROR Debug mode error: Failed to update PlayerDebugMode for any CSXS version.");
}

TEST_F(DebugModeTest, NoMappableVersionRunsNoDefaults) {
  // 31.0 has no CSXS number and "unknown" is not a number. The years in the folder names, 2026 and
  // 2025, are not used as a fallback.
  install("2026", "31.0");
  install("2025", "unknown");
  auto result = set_debug_mode(tools(), true, apps_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not determine CSXS versions for the detected Illustrator installations.");
  EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
  // The opening line is logged before the versions are worked out. This failure adds no ERROR line
  // under this target, unlike the one where no write succeeds.
  EXPECT_THAT(debug_mode_lines(), ElementsAre("INFO Setting debug mode: enable=true"));
}

TEST_F(DebugModeTest, DetectionFailureIsReturnedUnchanged) {
  // Nothing is installed, so the error is detection's own text, passed on without a prefix.
  auto result = set_debug_mode(tools(), true, apps_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud.");
  EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
}

TEST_F(DebugModeTest, DefaultsThatCannotStartStopsAtTheFirstVersion) {
  // Two versions are installed to tell a start failure from a failed exit: if it were treated as
  // one, the run would go on to the second version and end with "Failed to update PlayerDebugMode
  // for any CSXS version."
  install("2026", "30.0");
  install("2020", "24.1");
  testing::FakeTools broken;
  broken.add_unstartable("defaults");
  // Found first, it shadows the working one.
  auto result = set_debug_mode(broken.tools(home_.path(), {tools_.dir()}), true, apps_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to run defaults command: No such file or directory");
  EXPECT_THAT(debug_mode_lines().back(), "ERROR Debug mode error: Failed to run defaults command: No such file or directory");
}

// Every line it logs, as "LEVEL message", each under the installer's target,
// which the install passes.
std::vector<std::string> install_lines() {
  std::vector<std::string> lines;
  for (auto& r : testing::captured_log().take()) {
    // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. A record
    // under another target fails the test but is still listed.
    EXPECT_EQ(r.target, logging::targets::installer) << r.message;
    lines.push_back(std::string(logging::level_text(r.level)) + " " + r.message);
  }
  return lines;
}

TEST_F(DebugModeTest, EnableUnsignedExtensionsWritesAllFiveDomainsNewestFirst) {
  // The failing domain sits in the middle of the list, so the writes to 9 and 8 show that the loop
  // carries on after it.
  tools_.exit_with_for("defaults", "com.adobe.CSXS.10", "1");
  // No applications folder is passed: the domains are a fixed list and do not depend on what is
  // installed.
  ASSERT_TRUE(enable_unsigned_extensions(tools(), logging::targets::installer));
  EXPECT_THAT(tools_.calls("defaults"),
              ElementsAre(Args{"write", "com.adobe.CSXS.12", "PlayerDebugMode", "1"},
                          Args{"write", "com.adobe.CSXS.11", "PlayerDebugMode", "1"},
                          Args{"write", "com.adobe.CSXS.10", "PlayerDebugMode", "1"},
                          Args{"write", "com.adobe.CSXS.9", "PlayerDebugMode", "1"},
                          Args{"write", "com.adobe.CSXS.8", "PlayerDebugMode", "1"}));
  EXPECT_THAT(install_lines(), ElementsAre("INFO Set PlayerDebugMode=1 for com.adobe.CSXS.12",
                                           "INFO Set PlayerDebugMode=1 for com.adobe.CSXS.11",
                                           "DEBUG defaults write for com.adobe.CSXS.10 exited with non-zero (domain may not exist)",
                                           "INFO Set PlayerDebugMode=1 for com.adobe.CSXS.9",
                                           "INFO Set PlayerDebugMode=1 for com.adobe.CSXS.8"));
}

TEST_F(DebugModeTest, EnableUnsignedExtensionsSucceedsEvenIfNoWriteDoesButNotWithoutDefaults) {
  tools_.exit_with("defaults", "1");
  EXPECT_TRUE(enable_unsigned_extensions(tools(), logging::targets::installer));
  // Each of the five writes exits with 1, and all five are still tried before the call reports
  // success.
  EXPECT_EQ(tools_.calls("defaults").size(), 5u);

  testing::FakeTools unstartable;
  unstartable.add_unstartable("defaults");
  testing::captured_log().take();
  auto enabled = enable_unsigned_extensions(unstartable.tools(home_.path(), {tools_.dir()}), logging::targets::installer);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Failed to run defaults command: No such file or directory");
  // A start failure is returned without being logged. The log was drained just before, since the
  // five failed writes above left lines in it.
  EXPECT_THAT(testing::captured_log().take(), IsEmpty());
}

}  // namespace
}  // namespace foldmix::debug_mode
