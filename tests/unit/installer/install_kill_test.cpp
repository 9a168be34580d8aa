// An install killed with SIGKILL at each of its steps (a runner process that
// stops inside the step that logged a given line, or once the download or
// the unpacking is under way), then the status scan and a fresh install:
// the scan reports what the kill left, and the next install succeeds.

#include "fault/spawned_process.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "installer/restore.hpp"
#include "installer/status.hpp"
#include "support/build_paths.hpp"
#include "support/capture_logger.hpp"
#include "support/crafted_zip.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/https_server.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kOldManifest = testing::extension_manifest({.version = "0.9"});
const std::string kNewManifest = testing::extension_manifest({.version = "1.2.3"});
// Enough small files after the manifest for the unpacking to be caught midway.
constexpr int kPackageFiles = 1500;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The package's body: all of it, or half of it and then nothing until the
// test ends (the download is killed meanwhile).
class PackageBody {
 public:
  void serve(httplib::Response& response, std::shared_ptr<const std::string> package) {
    const std::size_t half = hold_ ? package->size() / 2 : package->size();
    response.set_content_provider(
        package->size(), "application/octet-stream",
        [this, package, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == half) {
            half_sent_ = true;
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, 20s, [this] { return released_flag_; });
          }
          const std::size_t end = offset < half ? half : package->size();
          return sink.write(package->data() + offset, std::min<std::size_t>(end - offset, 64 * 1024));
        });
  }
  void hold_at_half(bool hold) {
    hold_ = hold;
    half_sent_ = false;
  }
  bool half_sent() const { return half_sent_; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }

 private:
  std::atomic<bool> hold_{false};
  std::atomic<bool> half_sent_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
};

// What a kill may leave: the old extension whole or the new one whole.
enum class Left { old_extension, new_extension };

struct KillPoint {
  std::string name;
  // The runner stops inside the step that logs a line starting with this.
  std::string stop_at;
  // When set, the runner is killed as soon as this holds, even before it
  // stops (the download or the unpacking under way).
  std::function<bool()> kill_when;
  // The server sends half the package and then holds the rest back.
  bool hold_download = false;
  Left left = Left::old_extension;
};

class InstallKillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    package_ = std::make_shared<const std::string>(build_package());
  }

  void SetUp() override {
    tools_.add("defaults");
    server_.server().Get("/api/v2/config/", [this](const httplib::Request&, httplib::Response& response) {
      const json data = {{"version", "1.2.3"}, {"zxp", server_.url("/plugin.zxp")}};
      response.set_content(json{{"code", 200}, {"msg", "ok"}, {"data", data}}.dump(), "application/json");
    });
    server_.server().Get("/plugin.zxp", [this](const httplib::Request&, httplib::Response& response) {
      body_.serve(response, package_);
    });
    server_.server().Get("/missing.zxp", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
    });
    server_.start();
  }
  void TearDown() override { body_.release(); }

  static std::string build_package() {
    json entries = json::array({{{"name", "CSXS/manifest.xml"}, {"data", kNewManifest}, {"method", "deflate"}}});
    for (int i = 0; i < kPackageFiles; ++i)
      entries.push_back({{"name", fmt::format("files/{:04}.txt", i)}, {"data", std::string(512, 'a' + i % 26)},
                         {"method", "deflate"}});
    const testing::TempDir dir;
    const auto made = testing::craft_zip({{"writer", "raw"}, {"entries", entries}}, dir.path() / "p.zxp");
    if (!made || !made->success()) return {};
    return testing::file_text(dir.path() / "p.zxp");
  }

  void install_old_version() {
    const fs::path plugin = home_->plugin_dir();
    fs::create_directories(plugin / "CSXS");
    std::ofstream(plugin / "CSXS/manifest.xml") << kOldManifest;
    std::ofstream(plugin / ".foldmix-version") << "0.9";
    std::ofstream(plugin / "old.js") << "old";
  }

  // The old and the fresh extension's trees, from one install in a home of
  // its own.
  void record_trees() {
    home_.emplace();
    install_old_version();
    old_tree_ = testing::tree_of(home_->plugin_dir());
    ASSERT_TRUE(install_latest(places(), server_.origin(), {.extra_ca_file = ca_.cert_file()}));
    fresh_tree_ = testing::tree_of(home_->plugin_dir());
    home_.reset();
  }

  // The sandbox's places with the temporary folder the runners use too, and
  // the fake tools.
  installer::Places places() const {
    return installer::Places(home_->path(), tmp_.path(), installer::Places::all_users_extensions(), {tools_.dir()});
  }

  // The runner is a program: it finds its places from HOME and TMPDIR, and
  // its tools through PATH, where the fakes come first. `more`: further
  // "NAME=value" entries of its environment.
  testing::SpawnedProcess start_runner(const std::string& stop_at, const fs::path& logs,
                                       const std::string& operation = "install",
                                       std::vector<std::string> more = {}) const {
    const char* path = std::getenv("PATH");
    more.push_back("HOME=" + home_->path().string());
    more.push_back("TMPDIR=" + tmp_.path().string());
    more.push_back("PATH=" + tools_.dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    return testing::SpawnedProcess(
        {testing::install_runner_program().string(), server_.origin(), ca_.cert_file().string(), stop_at, operation},
        logs / "runner.err", more);
  }

  // Runs `operation` in a runner process and kills it once it logged a line
  // starting with `stop_at`.
  void kill_runner_at(const std::string& operation, const std::string& stop_at) {
    const testing::TempDir logs;
    testing::SpawnedProcess runner = start_runner(stop_at, logs.path(), operation);
    EXPECT_TRUE(runner.wait_for_line_with(stop_at, 20s)) << "the runner never got there: " << runner.error_output();
    runner.kill(SIGKILL);
    EXPECT_EQ(runner.wait(), 128 + SIGKILL) << runner.error_output();
  }

  // A small package of `version`, installed from a file: a rollback and a
  // repair need no download, and no package large enough to catch midway.
  void install_small_version(const std::string& version) {
    const json entries = json::array(
        {{{"name", "CSXS/manifest.xml"},
          {"data", testing::extension_manifest({.version = version})},
          {"method", "deflate"}},
         {{"name", "files/0000.txt"}, {"data", version}, {"method", "store"}},
         {{"name", "files/0001.txt"}, {"data", version + version}, {"method", "deflate"}}});
    const fs::path zip = work_.path() / (version + ".zxp");
    const auto made = testing::craft_zip({{"writer", "raw"}, {"entries", entries}}, zip);
    ASSERT_TRUE(made && made->success());
    const auto installed = install_from_file(places(), zip);
    ASSERT_TRUE(installed) << installed.error();
  }

  // Runs the install in a runner process and kills it at `point`.
  void kill_install_at(const KillPoint& point) {
    const testing::TempDir logs;
    testing::SpawnedProcess runner = start_runner(point.stop_at, logs.path());
    const bool reached = point.kill_when ? wait_until(point.kill_when, 20s)
                                         : runner.wait_for_line_with(point.stop_at, 20s);
    runner.kill(SIGKILL);
    EXPECT_TRUE(reached) << "the runner never got there: " << runner.error_output();
    EXPECT_EQ(runner.wait(), 128 + SIGKILL) << runner.error_output();
  }

  // The status scan answers the old version or the new one, and the folder
  // holds exactly that package's files, never a mix.
  void expect_whole_extension(Left left) {
    const bool fresh = left == Left::new_extension;
    const auto status = get_plugin_status(places());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->version, fresh ? "1.2.3" : "0.9");
    EXPECT_EQ(testing::tree_of(home_->plugin_dir()), fresh ? fresh_tree_ : old_tree_);
  }

  void expect_fresh_install_succeeds() {
    const auto installed = install_latest(places(), server_.origin(), {.extra_ca_file = ca_.cert_file()});
    ASSERT_TRUE(installed) << installed.error();
    const auto status = get_plugin_status(places());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->version, "1.2.3");
    EXPECT_EQ(testing::file_text(home_->plugin_dir() / ".foldmix-version"), "1.2.3");
    EXPECT_FALSE(fs::exists(home_->plugin_dir() / "old.js"));
    EXPECT_EQ(testing::file_text(home_->plugin_dir() / fmt::format("files/{:04}.txt", kPackageFiles - 1)),
              std::string(512, 'a' + (kPackageFiles - 1) % 26));
    EXPECT_EQ(testing::tree_of(home_->plugin_dir()), fresh_tree_);
    EXPECT_THAT(temp_folders(), ::testing::IsEmpty()) << "temporary folders were left or not swept";
    EXPECT_THAT(cep_entries(), ::testing::ElementsAre("extensions")) << "a staging folder was left or not swept";
  }

  std::vector<std::string> cep_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_->extensions_dir().parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The installs' download folders in the temporary folder.
  std::vector<fs::path> temp_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      if (entry.path().filename().string().starts_with("foldmix-install-")) found.push_back(entry.path());
    return found;
  }

  // Files of the new package are arriving in a staging folder.
  bool unpacking_under_way() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_->plugin_dir().parent_path().parent_path(), ec))
      if (entry.path().filename().string().starts_with(".foldmix-staging-") && fs::exists(entry.path() / "files"))
        return true;
    return false;
  }

  static inline std::shared_ptr<const std::string> package_;
  testing::Tree old_tree_;
  testing::Tree fresh_tree_;
  testing::TempDir work_;
  testing::TempDir tmp_;  // the temporary folder of the sandbox's places and of the runners
  std::optional<testing::SandboxHome> home_;
  testing::FakeTools tools_;
  testing::TestCa ca_{work_.path(), "vendor-ca"};
  PackageBody body_;  // outlives the server, whose threads may still be sending it
  testing::TestServer server_{ca_.issue("vendor", "DNS:localhost,IP:127.0.0.1")};
};

TEST_F(InstallKillTest, AKillAtAnyStepLeavesOneWholeExtensionAndTheNextInstallSucceeds) {
  ASSERT_FALSE(package_->empty()) << "could not build the package";
  record_trees();
  const KillPoint points[] = {
      {.name = "before the download", .stop_at = "Downloading plugin from"},
      {.name = "during the download",
       .stop_at = "Download response received",
       .kill_when = [this] { return body_.half_sent(); },
       .hold_download = true},
      {.name = "before unpacking", .stop_at = "CEP extensions directory:"},
      {.name = "unpacking begins", .stop_at = "ZXP archive contains"},
      {.name = "during unpacking",
       .stop_at = "ZXP extraction complete",
       .kill_when = [this] { return unpacking_under_way(); }},
      {.name = "after unpacking", .stop_at = "ZXP extraction complete"},
      {.name = "after the marker", .stop_at = "Version file written"},
      {.name = "right before the swap", .stop_at = "Removing old plugin directory"},
      {.name = "after the swap", .stop_at = "Enabling Illustrator debug mode", .left = Left::new_extension},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    home_.emplace();
    install_old_version();
    body_.hold_at_half(point.hold_download);

    const auto debug_mode_calls = tools_.calls("defaults").size();
    kill_install_at(point);
    expect_whole_extension(point.left);
    EXPECT_EQ(tools_.calls("defaults").size(), debug_mode_calls) << "the debug mode was switched on";

    body_.hold_at_half(false);
    expect_fresh_install_succeeds();
    home_.reset();
  }
}

// Where the file system cannot exchange two names, the old folder is set
// aside and the new one renamed in. Without a kill that ends with the new
// extension whole; a kill between the two renames leaves the old one set
// aside, and the next run puts it back even when its own install fails.
TEST_F(InstallKillTest, WithoutNameExchangesASetAsideExtensionIsPutBackByTheNextRun) {
  ASSERT_FALSE(package_->empty()) << "could not build the package";
  record_trees();
  // The runners see a file system without name exchanges; the sanitizer's
  // runtime need not come first when the library is preloaded.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> no_exchanges{
      "ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0",
      "LD_PRELOAD=" + testing::no_exchange_library().string()};
  const testing::TempDir logs;
  {
    SCOPED_TRACE("no kill");
    home_.emplace();
    install_old_version();
    testing::SpawnedProcess runner = start_runner("", logs.path(), "install", no_exchanges);
    EXPECT_EQ(runner.wait(), 0) << runner.error_output();
    expect_whole_extension(Left::new_extension);
    EXPECT_THAT(cep_entries(), ::testing::ElementsAre("extensions"));
    home_.reset();
  }
  {
    SCOPED_TRACE("killed right after the set-aside");
    home_.emplace();
    install_old_version();
    {
      std::vector<std::string> stopping = no_exchanges;
      stopping.push_back("FOLDMIX_STOP_AFTER_SET_ASIDE=1");
      testing::SpawnedProcess runner = start_runner("", logs.path(), "install", stopping);
      EXPECT_TRUE(runner.wait_for_line_with("set aside", 20s)) << runner.error_output();
      runner.kill(SIGKILL);
      EXPECT_EQ(runner.wait(), 128 + SIGKILL) << runner.error_output();
    }
    ASSERT_FALSE(fs::exists(home_->plugin_dir())) << "the kill came between the two renames";

    const auto failed = install_plugin(places(), "1.2.3", server_.url("/missing.zxp"), {.extra_ca_file = ca_.cert_file()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Download failed with HTTP status 404 Not Found");
    expect_whole_extension(Left::old_extension);

    expect_fresh_install_succeeds();
    home_.reset();
  }
}

// A rollback or a repair killed at each of its steps leaves the version it
// started from or the one it puts in place, whole; the next change run
// settles the kept versions, so that they describe what is installed.
TEST_F(InstallKillTest, AKilledRollbackOrRepairLeavesOneWholeVersion) {
  struct Step {
    std::string stop_at;
    Left left = Left::old_extension;
    bool rollback_only = false;  // a repair keeps nothing new, so it logs no such line
  };
  const Step steps[] = {
      {.stop_at = "ZXP extraction complete"},
      {.stop_at = "Version file written"},
      {.stop_at = "Kept the package", .rollback_only = true},
      {.stop_at = "Removing old plugin directory"},
      {.stop_at = "Recording version", .left = Left::new_extension, .rollback_only = true},
      {.stop_at = "Enabling Illustrator debug mode", .left = Left::new_extension},
  };
  for (const auto& step : steps) {
    {
      SCOPED_TRACE("rollback killed at " + step.stop_at);
      home_.emplace();
      install_small_version("1.0");
      const testing::Tree first = testing::tree_of(home_->plugin_dir());
      install_small_version("2.0");
      const testing::Tree second = testing::tree_of(home_->plugin_dir());

      kill_runner_at("rollback", step.stop_at);
      const testing::Tree left = step.left == Left::new_extension ? first : second;
      EXPECT_EQ(testing::tree_of(home_->plugin_dir()), left);
      // The kept current version is what is installed, once settled.
      ASSERT_TRUE(reinstall_current_version(places()));
      EXPECT_EQ(testing::tree_of(home_->plugin_dir()), left);
      const KeptVersions kept = read_kept_versions(places());
      ASSERT_TRUE(kept.previous);
      EXPECT_EQ(kept.previous->version(), step.left == Left::new_extension ? "2.0" : "1.0");
      EXPECT_FALSE(kept.pending);
      EXPECT_THAT(cep_entries(), ::testing::ElementsAre("extensions"));
      home_.reset();
    }
    if (step.rollback_only) continue;
    {
      SCOPED_TRACE("repair killed at " + step.stop_at);
      home_.emplace();
      install_small_version("1.0");
      const testing::Tree installed = testing::tree_of(home_->plugin_dir());
      std::ofstream(home_->plugin_dir() / "files/0000.txt") << "changed";
      fs::remove(home_->plugin_dir() / "files/0001.txt");
      const testing::Tree damaged = testing::tree_of(home_->plugin_dir());

      kill_runner_at("repair", step.stop_at);
      EXPECT_EQ(testing::tree_of(home_->plugin_dir()), step.left == Left::new_extension ? installed : damaged);
      ASSERT_TRUE(reinstall_current_version(places()));
      EXPECT_EQ(testing::tree_of(home_->plugin_dir()), installed);
      EXPECT_THAT(cep_entries(), ::testing::ElementsAre("extensions"));
      home_.reset();
    }
  }
}

}  // namespace
}  // namespace foldmix::installer
