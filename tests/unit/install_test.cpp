// Installing the extension end to end against a local HTTPS service: the
// version reply, the package download, the folder swap and the marker.

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"
#include "support/build_paths.hpp"
#include "support/capture_logger.hpp"
#include "support/fake_tools.hpp"
#include "support/https_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path kCraftScript = testing::fixtures_dir() / "zip" / "make_crafted.py";
// The 0.9 differs from the 1.2.3 the service offers, so a test can tell which of the two a
// reported version came from.
const std::string kManifest = R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="0.9">)";

// A missing file reads as an empty string, just like an empty one. Binary mode keeps the package
// bytes unchanged.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the installer against a local HTTPS server, with HOME and TMPDIR pointed at temporary
// folders. The handlers read the fixture's fields on each request, so a test changes the reply,
// the status or the package between installs, while no request is running.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.add("defaults");
    server_.server().Get("/api/v2/config/", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(service_reply_, "application/json");
    });
    server_.server().Get("/plugin.zxp", [this](const httplib::Request&, httplib::Response& response) {
      // Counted before the status check, so a refused download counts as well.
      ++downloads_;
      if (package_status_ != 200) {
        response.status = package_status_;
        return;
      }
      response.set_content(slurp(package_), "application/octet-stream");
    });
    server_.start();
    offer("1.2.3", server_.url("/plugin.zxp"));
    package({{{"name", "CSXS/manifest.xml"}, {"data", kManifest}}, {{"name", "index.html"}, {"data", "<p>v2</p>"}}});
    // Drops what set-up logged, so that a test sees only its own lines.
    testing::captured_log().take();
  }

  void offer(const std::string& version, const std::string& url) {
    // This code is the service's own, inside the JSON body; the HTTP status of the reply stays 200
    // whatever it says.
    service_reply_ = json{{"code", 200}, {"msg", "ok"}, {"data", {{"version", version}, {"zxp", url}}}}.dump();
  }

  // Builds the served package from raw entries, in order.
  void package(const json& entries) {
    const fs::path spec = work_.path() / "spec.json";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the script reads it.
    std::ofstream(spec) << json{{"writer", "raw"}, {"entries", entries}}.dump();
    auto made = platform::run_tool("python3", {kCraftScript.string(), package_.string(), spec.string()});
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // needs a function returning void.
    ASSERT_TRUE(made && made->success()) << "could not build the package";
  }

  // The server's certificate is issued by the test's own authority, so the client has to be told
  // about it.
  platform::HttpOptions http() const { return {.extra_ca_file = ca_.cert_file()}; }
  fs::path extensions() const { return home_.path() / "Library/Application Support/Adobe/CEP/extensions"; }
  fs::path plugin() const { return extensions() / "com.foldmix.illustrator.cep"; }
  // Looks only at the top level of the folder TMPDIR points to, and only for the installer's name
  // prefix.
  bool temp_folders_left() const {
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      if (entry.path().filename().string().starts_with("foldmix-install-")) return true;
    return false;
  }
  // Takes the captured lines away, so call it once per install and keep the result if several
  // checks need it.
  std::vector<std::string> installer_lines() {
    std::vector<std::string> out;
    for (auto& r : testing::captured_log().take())
      if (r.target == logging::targets::installer) out.push_back(r.message);
    return out;
  }

  testing::TempDir work_;
  testing::TempDir home_;
  testing::TempDir tmp_;
  // Members are built in declaration order and destroyed in reverse: the folders must exist before
  // the variables name them, and the variables are put back before the folders go.
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv tmp_env_{"TMPDIR", tmp_.path().string()};
  testing::FakeTools tools_;
  testing::TestCa ca_{work_.path(), "vendor-ca"};
  testing::TestServer server_{ca_.issue("vendor", "DNS:localhost,IP:127.0.0.1")};
  fs::path package_ = work_.path() / "served.zxp";
  std::string service_reply_;
  int package_status_ = 200;
  // Atomic because the server's threads raise it while the test thread reads it.
  std::atomic<int> downloads_{0};
};

TEST_F(InstallTest, FirstInstallCreatesTheFoldersAndRecordsTheServiceVersion) {
  auto installed = install_latest(server_.origin(), http());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(to_json(*installed).dump(), R"({"version":"1.2.3"})");
  EXPECT_EQ(slurp(plugin() / ".foldmix-version"), "1.2.3");
  EXPECT_EQ(slurp(plugin() / "index.html"), "<p>v2</p>");
  EXPECT_EQ(tools_.calls("defaults").size(), 5u);
  EXPECT_FALSE(temp_folders_left());
  // The manifest says 0.9, so this version comes from the marker file.
  EXPECT_EQ(get_plugin_status()->version, "1.2.3");

  const auto lines = installer_lines();
  const std::string url = server_.url("/plugin.zxp");
  // Each line must be present, but their order is not checked.
  for (const std::string& expected : std::vector<std::string>{
           "Starting plugin installation: version=1.2.3, url=" + url,
           "Downloading plugin from " + url,
           "Download response received, reading body",
           "Target plugin directory: " + plugin().string(),
           "CEP extensions directory: " + extensions().string(),
           "Extracting ZXP archive to " + plugin().string(),
           "ZXP extraction complete",
           "Version file written: 1.2.3",
           "Enabling Illustrator debug mode (unsigned CEP extensions)",
           "Debug mode enabled successfully",
           "Plugin installation completed successfully: version=1.2.3",
       })
    EXPECT_THAT(lines, Contains(expected));
  EXPECT_THAT(lines, Contains(::testing::MatchesRegex("Downloaded [0-9]+ bytes")));
  EXPECT_THAT(lines, Contains(::testing::StartsWith("ZXP saved to temporary file: " + tmp_.path().string())));
}

// The old folder holds a file the package lacks, so merging the two would leave stale.js behind.
// The package's 6.6.6 must give way to the service's 1.2.3.
TEST_F(InstallTest, UpdateReplacesTheWholeFolderAndThePackagesOwnMarker) {
  fs::create_directories(plugin() / "CSXS");
  std::ofstream(plugin() / "stale.js") << "old";
  package({{{"name", "CSXS/manifest.xml"}, {"data", kManifest}}, {{"name", ".foldmix-version"}, {"data", "6.6.6\n"}}});
  ASSERT_TRUE(install_latest(server_.origin(), http()));
  EXPECT_FALSE(fs::exists(plugin() / "stale.js"));
  EXPECT_EQ(slurp(plugin() / ".foldmix-version"), "1.2.3");
}

TEST_F(InstallTest, FailedDownloadsLeaveTheInstalledExtensionAlone) {
  fs::create_directories(plugin());
  std::ofstream(plugin() / "index.html") << "installed";
  struct Case {
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[&] { package_status_ = 404; }, "Download failed with HTTP status 404 Not Found"},
      {[&] { offer("1.2.3", "http://127.0.0.1:1/plugin.zxp"); },
       "Failed to download plugin: the package address http://127.0.0.1:1/plugin.zxp does not use https"},
  };
  // The 404 from the first row stays set during the second, which does not matter: that address is
  // refused for its scheme and points away from this server.
  for (const auto& c : cases) {
    c.arrange();
    auto installed = install_latest(server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_THAT(installer_lines(), Contains(c.error)) << "logged at error";
    EXPECT_EQ(slurp(plugin() / "index.html"), "installed");
    EXPECT_FALSE(temp_folders_left());
  }
  EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
}

TEST_F(InstallTest, ARedirectAwayFromHttpsIsRefused) {
  testing::TestServer plain;
  // The plain server would answer with a body, so following the redirect would get past the
  // download; the error prefix below shows that it stopped there.
  plain.server().Get("/plugin.zxp", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "a/b"); });
  plain.start();
  server_.server().Get("/moved.zxp", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/plugin.zxp"));
  });
  offer("1.2.3", server_.url("/moved.zxp"));
  auto installed = install_latest(server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), ::testing::StartsWith("Failed to download plugin: "));
  EXPECT_FALSE(fs::exists(plugin()));
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(InstallTest, AFailingServiceStopsBeforeAnyDownload) {
  // The data looks complete, so only the code in the body gives the installer a reason to stop.
  service_reply_ = R"({"code":500,"msg":"maintenance","data":{"version":"1","zxp":"https://x/y"}})";
  auto installed = install_latest(server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "API returned error code 500: maintenance");
  EXPECT_EQ(downloads_.load(), 0);
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(InstallTest, AnUnsafeEntryStopsTheInstallAfterTheOldFolderIsGone) {
  fs::create_directories(plugin());
  std::ofstream(plugin() / "stale.js") << "old";
  package({{{"name", "CSXS/manifest.xml"}, {"data", kManifest}},
           {{"name", "first.txt"}, {"data", "1"}},
           {{"name", "../escape.txt"}, {"data", "2"}},
           {{"name", "after.txt"}, {"data", "3"}}});
  auto installed = install_latest(server_.origin(), http());
  ASSERT_FALSE(installed);
  // Entries count from 0: the manifest is 0, first.txt is 1 and ../escape.txt is 2. What came
  // before it stays unpacked, and nothing after it is written.
  EXPECT_EQ(installed.error(), "Invalid path in archive entry 2");
  EXPECT_FALSE(fs::exists(plugin() / "stale.js"));
  EXPECT_TRUE(fs::exists(plugin() / "first.txt"));
  EXPECT_FALSE(fs::exists(plugin() / "after.txt"));
  EXPECT_FALSE(fs::exists(plugin() / ".foldmix-version"));
  // This is where ../escape.txt would land when resolved from the plugin folder.
  EXPECT_FALSE(fs::exists(extensions() / "escape.txt"));
  EXPECT_FALSE(temp_folders_left());
  // The defaults tool is run only once unpacking has succeeded.
  EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
}

TEST_F(InstallTest, ProgressObserversSeeTheDownloadThenTheUnpackingOnce) {
  std::vector<std::string> events;
  std::uint64_t last_received = 0;
  const InstallProgress progress{
      .download =
          [&](const platform::DownloadProgress& step) {
            // Equal counts in a row are allowed; the count just may not fall.
            EXPECT_GE(step.received, last_received);
            last_received = step.received;
            events.push_back("download");
            EXPECT_EQ(step.total, fs::file_size(package_));
          },
      .unpacking = [&] { events.push_back("unpacking"); },
  };
  auto installed = install_latest(server_.origin(), http(), progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(last_received, fs::file_size(package_));
  // Must stop the test here, since front and back on an empty vector are undefined.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "download");
  EXPECT_EQ(events.back(), "unpacking");
  EXPECT_EQ(std::count(events.begin(), events.end(), "unpacking"), 1);

  // A download that fails never reaches the unpacking step.
  events.clear();
  // The refused reply gives no download step either, so the list stays empty.
  package_status_ = 404;
  ASSERT_FALSE(install_latest(server_.origin(), http(), progress));
  EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace foldmix::installer
