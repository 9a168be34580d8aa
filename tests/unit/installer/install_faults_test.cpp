// Installing against the local vendor service while it misbehaves: the
// package download is reset, stalled, redirected in a loop or announced at
// 5 GiB and cut short. Each failure has a clear text, leaves the installed
// extension as it was and leaves no temporary folder behind.

#include "fault/vendor_process.hpp"
#include "installer/install.hpp"
#include "installer/status.hpp"
#include "logging/targets.hpp"
#include "support/build_paths.hpp"
#include "support/capture_logger.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kOldManifest = testing::extension_manifest({.version = "0.9"});

class InstallFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.add("defaults");
    fs::create_directories(home_.plugin_dir() / "CSXS");
    std::ofstream(home_.plugin_dir() / "CSXS/manifest.xml") << kOldManifest;
    std::ofstream(home_.plugin_dir() / ".foldmix-version") << "0.9";
    std::ofstream(home_.plugin_dir() / "index.html") << "installed";
    testing::captured_log().take();
  }

  Result<InstallResult> install() { return install_latest(places(), vendor_.origin(), {.extra_ca_file = ca_.cert_file()}); }

  std::vector<fs::path> temp_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home_.tmp_path()))
      if (entry.path().filename().string().starts_with("foldmix-install-")) found.push_back(entry.path());
    return found;
  }
  bool error_logged(const std::string& text) {
    for (const auto& record : testing::captured_log().take())
      if (record.level == logging::Level::Error && record.target == logging::targets::installer &&
          record.message == text)
        return true;
    return false;
  }
  void expect_old_extension_untouched() {
    const auto status = get_plugin_status(places());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->version, "0.9");
    EXPECT_EQ(testing::file_text(home_.plugin_dir() / "index.html"), "installed");
    EXPECT_THAT(temp_folders(), IsEmpty());
    EXPECT_THAT(tools_.calls("defaults"), IsEmpty()) << "the debug mode was switched on";
  }

  testing::TempDir work_;
  // The sandbox's places, whose tools are the fakes.
  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::SandboxHome home_;
  testing::FakeTools tools_;
  testing::TestCa ca_{work_.path(), "vendor-ca"};
  testing::VendorProcess vendor_{testing::vendor_service_program(), ca_, work_.path(), {"--version", "1.2.3"}};
};

TEST_F(InstallFaultsTest, BrokenDownloadsFailClearlyAndLeaveTheExtensionAlone) {
  struct Case {
    std::string fault;
    ::testing::Matcher<std::string> error;
  };
  const Case cases[] = {
      {R"({"mode": "reset"})",
       AllOf(StartsWith("Failed to read download body: "), HasSubstr("reset"))},
      // 5 GiB announced: above the package ceiling, so refused before a byte is read.
      {R"({"mode": "huge_length"})",
       ::testing::Eq(fmt::format("Failed to read download body: the response body is larger than the limit of {} bytes",
                                 kMaxPackageBytes))},
      {R"({"mode": "redirect_loop"})", ::testing::Eq("Failed to download plugin: Maximum (10) redirects followed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(vendor_.control("/_control/fault", c.fault), 204);
    const auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), c.error);
    EXPECT_TRUE(error_logged(installed.error()));
    expect_old_extension_untouched();
  }
}

TEST_F(InstallFaultsTest, AStallMidBodyIsWaitedOut) {
  ASSERT_EQ(vendor_.control("/_control/fault", R"({"mode": "stall", "stall_ms": 400})"), 204);
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "1.2.3");
  EXPECT_EQ(testing::file_text(home_.plugin_dir() / ".foldmix-version"), "1.2.3");
  EXPECT_NE(testing::file_text(home_.plugin_dir() / "index.html"), "installed");
  EXPECT_THAT(temp_folders(), IsEmpty());
}

// A body that stops coming for good is given up after the stall limit: the
// install ends with a clear error instead of waiting forever.
TEST_F(InstallFaultsTest, AStalledDownloadIsGivenUpAfterTheStallLimit) {
  ASSERT_EQ(vendor_.control("/_control/fault", R"({"mode": "stall"})"), 204);
  auto installing = std::async(std::launch::async, [this] {
    return install_latest(places(), vendor_.origin(), {.extra_ca_file = ca_.cert_file(), .stall_limit = std::chrono::seconds(1)});
  });
  // Should the limit not work, the install still ends before its future is dropped.
  struct KillVendorOnExit {
    testing::VendorProcess& vendor;
    ~KillVendorOnExit() { vendor.kill(); }
  } kill_vendor_on_exit{vendor_};

  ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stall was not given up";
  const auto installed = installing.get();
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), AllOf(StartsWith("Failed to read download body: "), HasSubstr("too slow")));
  EXPECT_TRUE(error_logged(installed.error()));
  expect_old_extension_untouched();
}

}  // namespace
}  // namespace foldmix::installer
