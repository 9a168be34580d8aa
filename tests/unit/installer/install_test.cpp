// Installing the extension end to end against a local HTTPS service: the
// version reply, the package download, the folder swap and the marker.

#include "installer/install_lock.hpp"
#include "installer/install.hpp"
#include "installer/status.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/crafted_zip.hpp"
#include "support/deep_folders.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/https_server.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"
#include "zip/extract_plan.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The installed extension's manifest, and that of the package the service
// offers as version 1.2.3.
const std::string kManifest = testing::extension_manifest({.version = "0.9"});
const std::string kServedManifest = testing::extension_manifest({.version = "1.2.3"});

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.add("defaults");
    server_.server().Get("/api/v2/config/", [this](const httplib::Request& request, httplib::Response& response) {
      connections_.insert(request.remote_port);
      response.set_content(service_reply_, "application/json");
    });
    server_.server().Get("/plugin.zxp", [this](const httplib::Request& request, httplib::Response& response) {
      connections_.insert(request.remote_port);
      ++downloads_;
      if (package_status_ != 200) {
        response.status = package_status_;
        return;
      }
      response.set_content(testing::file_text(package_), "application/octet-stream");
    });
    server_.start();
    offer("1.2.3", server_.url("/plugin.zxp"));
    package({{{"name", "CSXS/manifest.xml"}, {"data", kServedManifest}}, {{"name", "index.html"}, {"data", "<p>v2</p>"}}});
    testing::captured_log().take();
  }

  void offer(const std::string& version, const std::string& url) {
    service_reply_ = json{{"code", 200}, {"msg", "ok"}, {"data", {{"version", version}, {"zxp", url}}}}.dump();
  }

  // Builds the served package from raw entries, in order.
  void package(const json& entries) {
    auto made = testing::craft_zip({{"writer", "raw"}, {"entries", entries}}, package_);
    ASSERT_TRUE(made && made->success()) << "could not build the package";
  }

  platform::HttpOptions http() const { return {.extra_ca_file = ca_.cert_file()}; }
  bool temp_folders_left() const {
    for (const auto& entry : fs::directory_iterator(home_.tmp_path()))
      if (entry.path().filename().string().starts_with("foldmix-install-")) return true;
    return false;
  }
  std::vector<std::string> installer_lines() {
    std::vector<std::string> out;
    for (auto& r : testing::captured_log().take())
      if (r.target == logging::targets::installer) out.push_back(r.message);
    return out;
  }

  testing::TempDir work_;
  // The sandbox's places, whose tools are the fakes.
  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::SandboxHome home_;
  testing::FakeTools tools_;
  testing::TestCa ca_{work_.path(), "vendor-ca"};
  testing::TestServer server_{ca_.issue("vendor", "DNS:localhost,IP:127.0.0.1")};
  fs::path package_ = work_.path() / "served.zxp";
  std::string service_reply_;
  int package_status_ = 200;
  std::atomic<int> downloads_{0};
  std::set<int> connections_;  // the client ports requests came from (one request at a time)
};

TEST_F(InstallTest, FirstInstallCreatesTheFoldersAndRecordsTheServiceVersion) {
  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(to_json(*installed).dump(), R"({"version":"1.2.3"})");
  EXPECT_EQ(testing::file_text(home_.plugin_dir() / ".foldmix-version"), "1.2.3");
  EXPECT_EQ(testing::file_text(home_.plugin_dir() / "index.html"), "<p>v2</p>");
  EXPECT_EQ(tools_.calls("defaults").size(), 5u);
  EXPECT_FALSE(temp_folders_left());
  EXPECT_EQ(get_plugin_status(places())->version, "1.2.3");
  // The download came on the connection the version service answered on.
  EXPECT_EQ(connections_.size(), 1u);

  const auto lines = installer_lines();
  const std::string url = server_.url("/plugin.zxp");
  for (const std::string& expected : std::vector<std::string>{
           "Starting plugin installation: version=1.2.3, url=" + url,
           "Downloading plugin from " + url,
           "Download response received, reading body",
           "Target plugin directory: " + home_.plugin_dir().string(),
           "CEP extensions directory: " + home_.extensions_dir().string(),
           "Extracting ZXP archive to " + home_.plugin_dir().string(),
           "ZXP extraction complete",
           "Version file written: 1.2.3",
           "Enabling Illustrator debug mode (unsigned CEP extensions)",
           "Debug mode enabled successfully",
           "Plugin installation completed successfully: version=1.2.3",
       })
    EXPECT_THAT(lines, Contains(expected));
  EXPECT_THAT(lines, Contains(::testing::MatchesRegex("Downloaded [0-9]+ bytes")));
  EXPECT_THAT(lines, Contains(::testing::StartsWith("ZXP saved to temporary file: " + home_.tmp_path().string())));
}

TEST_F(InstallTest, UpdateReplacesTheWholeFolderAndThePackagesOwnMarker) {
  fs::create_directories(home_.plugin_dir() / "CSXS");
  std::ofstream(home_.plugin_dir() / "stale.js") << "old";
  package({{{"name", "CSXS/manifest.xml"}, {"data", kServedManifest}}, {{"name", ".foldmix-version"}, {"data", "6.6.6\n"}}});
  ASSERT_TRUE(install_latest(places(), server_.origin(), http()));
  EXPECT_FALSE(fs::exists(home_.plugin_dir() / "stale.js"));
  EXPECT_EQ(testing::file_text(home_.plugin_dir() / ".foldmix-version"), "1.2.3");
}

TEST_F(InstallTest, FailedDownloadsLeaveTheInstalledExtensionAlone) {
  fs::create_directories(home_.plugin_dir());
  std::ofstream(home_.plugin_dir() / "index.html") << "installed";
  struct Case {
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[&] { package_status_ = 404; }, "Download failed with HTTP status 404 Not Found"},
      {[&] { offer("1.2.3", "http://127.0.0.1:1/plugin.zxp"); },
       "Failed to download plugin: the package address http://127.0.0.1:1/plugin.zxp does not use https"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_THAT(installer_lines(), Contains(c.error)) << "logged at error";
    EXPECT_EQ(testing::file_text(home_.plugin_dir() / "index.html"), "installed");
    EXPECT_FALSE(temp_folders_left());
  }
  EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
}

TEST_F(InstallTest, ARedirectAwayFromHttpsIsRefused) {
  testing::TestServer plain;
  plain.server().Get("/plugin.zxp", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "a/b"); });
  plain.start();
  server_.server().Get("/moved.zxp", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/plugin.zxp"));
  });
  offer("1.2.3", server_.url("/moved.zxp"));
  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), ::testing::StartsWith("Failed to download plugin: "));
  EXPECT_FALSE(fs::exists(home_.plugin_dir()));
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(InstallTest, AFailingServiceStopsBeforeAnyDownload) {
  service_reply_ = R"({"code":500,"msg":"maintenance","data":{"version":"1","zxp":"https://x/y"}})";
  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "API returned error code 500: maintenance");
  EXPECT_EQ(downloads_.load(), 0);
  EXPECT_FALSE(temp_folders_left());
}

// The service's version becomes the marker, which the status reads back only
// as a version number: anything else is refused before the download.
TEST_F(InstallTest, AnOfferedVersionThatIsNoVersionNumberIsRefusedBeforeAnyDownload) {
  for (const std::string& version : std::vector<std::string>{"", "1.2 beta", "1.2.3\x1b[2J", std::string(65, '1')}) {
    SCOPED_TRACE(version);
    offer(version, server_.url("/plugin.zxp"));
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), ::testing::StartsWith("The version service offers the version \""));
    EXPECT_THAT(installed.error(), ::testing::EndsWith(
                                       ", which is no version number (letters, digits and . - + _, at most 64 of them)"));
    EXPECT_THAT(installed.error(), ::testing::Not(HasSubstr("\x1b")));
  }
  EXPECT_EQ(downloads_.load(), 0);
  EXPECT_FALSE(fs::exists(home_.plugin_dir()));
  EXPECT_FALSE(temp_folders_left());
}

// A package that cannot be put in place whole leaves the installed
// extension exactly as it was: no file of it changed, nothing unpacked beside
// or inside the extensions folder, and the error names the file at its place
// in the extension's folder.
TEST_F(InstallTest, APackageThatFailsToUnpackLeavesTheInstalledExtensionAsItWas) {
  fs::create_directories(home_.plugin_dir() / "CSXS");
  std::ofstream(home_.plugin_dir() / "CSXS/manifest.xml") << kManifest;
  std::ofstream(home_.plugin_dir() / ".foldmix-version") << "0.9";
  std::ofstream(home_.plugin_dir() / "stale.js") << "old";
  const testing::Tree installed_before = testing::tree_of(home_.extensions_dir().parent_path());
  const json manifest = {{"name", "CSXS/manifest.xml"}, {"data", kServedManifest}};
  const auto big = [](std::uint64_t size) {
    return json{{"name", "big.bin"}, {"data", ""}, {"size", size}};
  };
  struct Case {
    std::string name;
    json entries;  // a package of these entries, or
    std::string bytes;  // these bytes as the package
    ::testing::Matcher<std::string> error;
  };
  const Case cases[] = {
      {"unsafe entry", json::array({manifest, {{"name", "first.txt"}, {"data", "1"}}, {{"name", "../escape.txt"}}}), "",
       ::testing::Eq("Invalid path in archive entry 2")},
      {"damaged CRC", json::array({manifest, {{"name", "bad.txt"}, {"data", "hello"}, {"crc", 1}}}), "",
       ::testing::StartsWith("Failed to write file " + (home_.plugin_dir() / "bad.txt").string() + ": ")},
      {"not a ZIP", {}, "this is not a zip archive", ::testing::StartsWith("Failed to read ZXP archive: ")},
      {"an entry bigger than its header says",
       json::array({manifest, {{"name", "grown.txt"}, {"data", "twelve bytes"}, {"size", 5}}}), "",
       ::testing::Eq("Failed to write file " + (home_.plugin_dir() / "grown.txt").string() +
                     ": the entry unpacks to more bytes than its header declares")},
      {"more than the size limit", json::array({manifest, big(3u << 30), big(3u << 30)}), "",
       ::testing::Eq(fmt::format("Failed to read ZXP archive: the package unpacks to more than {} bytes",
                                 zip::kMaxUnpackedBytes))},
      {"marker cannot be written", json::array({manifest, {{"name", ".foldmix-version/"}}, {{"name", ".foldmix-version/x"}}}), "",
       ::testing::StartsWith("Failed to write version file: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes.empty()) package(c.entries);
    else std::ofstream(package_, std::ios::binary | std::ios::trunc) << c.bytes;
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), c.error);
    EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), installed_before);
    EXPECT_FALSE(fs::exists(home_.extensions_dir().parent_path() / "escape.txt"));
    EXPECT_FALSE(temp_folders_left());
    EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
  }
}

// A download must be this extension before it replaces anything: what
// unpacks without a manifest of our bundle at its top is refused, and the
// installed extension stays exactly as it was.
TEST_F(InstallTest, APackageThatIsNotTheExtensionReplacesNothing) {
  fs::create_directories(home_.plugin_dir() / "CSXS");
  std::ofstream(home_.plugin_dir() / "CSXS/manifest.xml") << kManifest;
  std::ofstream(home_.plugin_dir() / ".foldmix-version") << "0.9";
  const testing::Tree installed_before = testing::tree_of(home_.extensions_dir().parent_path());
  const std::string refused = "The package " + server_.url("/plugin.zxp") + " is not the Foldmix Plugin: ";
  const std::string no_manifest = refused + "it has no CSXS/manifest.xml";
  struct Case {
    std::string name;
    json entries;
    ::testing::Matcher<std::string> error;
  };
  const Case cases[] = {
      {"an empty archive", json::array(), ::testing::Eq(no_manifest)},
      {"files but no manifest", json::array({{{"name", "index.html"}, {"data", "<p>v2</p>"}}}), ::testing::Eq(no_manifest)},
      {"the extension one folder down",
       json::array({{{"name", "com.foldmix.illustrator.cep/CSXS/manifest.xml"}, {"data", kManifest}}}),
       ::testing::Eq(no_manifest)},
      {"another bundle",
       json::array({{{"name", "CSXS/manifest.xml"},
                     {"data", R"(<ExtensionManifest ExtensionBundleId="com.example.other" ExtensionBundleVersion="1"/>)"}}}),
       ::testing::Eq(refused + R"(its manifest names the bundle "com.example.other", not "com.foldmix.illustrator.cep")")},
      {"a manifest that is no XML", json::array({{{"name", "CSXS/manifest.xml"}, {"data", "<ExtensionManifest"}}}),
       ::testing::StartsWith(refused + "its manifest cannot be used: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package(c.entries);
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), c.error);
    EXPECT_THAT(installer_lines(), Contains(installed.error())) << "logged at error";
    EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), installed_before);
    EXPECT_FALSE(temp_folders_left());
    EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
  }
}

// The package must be the version the service offers: an older one, say,
// is refused before anything installed changes.
TEST_F(InstallTest, AManifestVersionOtherThanTheOfferedOneIsRefused) {
  fs::create_directories(home_.plugin_dir());
  std::ofstream(home_.plugin_dir() / "index.html") << "installed";
  const testing::Tree installed_before = testing::tree_of(home_.extensions_dir().parent_path());
  const std::vector<std::pair<std::string, std::string>> cases{
      {kManifest, "\"0.9\""},
      {testing::extension_manifest({.version = "1.2.3.0"}), "\"1.2.3.0\""},
      {R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep"/>)", "none"},
  };
  for (const auto& [manifest, named] : cases) {
    SCOPED_TRACE(named);
    package({{{"name", "CSXS/manifest.xml"}, {"data", manifest}}, {{"name", "index.html"}, {"data", "<p>v2</p>"}}});
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The package's manifest names version " + named +
                                     ", the version service 1.2.3: the package is not the version offered");
    EXPECT_THAT(installer_lines(), Contains(installed.error()));
    EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), installed_before);
    EXPECT_FALSE(temp_folders_left());
    EXPECT_THAT(tools_.calls("defaults"), IsEmpty());
  }
}

// A package download has a ceiling: an announced length above it fails at
// once, a body that runs past it stops there; neither leaves anything in the
// temporary folder or changes the installed extension.
TEST_F(InstallTest, ADownloadPastItsCeilingStopsThere) {
  fs::create_directories(home_.plugin_dir());
  std::ofstream(home_.plugin_dir() / "index.html") << "installed";
  const testing::Tree installed_before = testing::tree_of(home_.extensions_dir().parent_path());
  std::atomic<std::uint64_t> endless_sent{0};
  server_.server().Get("/announced.zxp", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(kMaxPackageBytes + 1, "application/octet-stream",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  server_.server().Get("/endless.zxp", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'z');
      endless_sent += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  constexpr std::uint64_t kSmallCeiling = 1 << 20;
  struct Case {
    std::string name;
    std::string path;
    std::uint64_t ceiling;
  };
  const Case cases[] = {
      {"announced above the real ceiling", "/announced.zxp", kMaxPackageBytes},
      {"a body without end", "/endless.zxp", kSmallCeiling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("1.2.3", server_.url(c.path));
    auto installed = install_latest(places(), server_.origin(), http(), {}, c.ceiling);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              fmt::format("Failed to read download body: the response body is larger than the limit of {} bytes",
                          c.ceiling));
    EXPECT_THAT(installer_lines(), Contains(installed.error())) << "logged at error";
    EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), installed_before);
    EXPECT_FALSE(temp_folders_left()) << "nothing of the download is left";
  }
  EXPECT_LT(endless_sent.load(), 64 * kSmallCeiling) << "the endless body was stopped near its ceiling";
}

// A live folder set aside by a run that ended between the two renames of a
// swap (where names cannot be exchanged) is the previous version whole: the
// next run puts it back, even when its own install then fails, and removes
// it only once a new folder has taken its place.
TEST_F(InstallTest, ASetAsideExtensionIsPutBackNeverSwept) {
  const fs::path set_aside = home_.extensions_dir().parent_path() / ".foldmix-set-aside-com.foldmix.illustrator.cep";
  fs::create_directories(set_aside / "CSXS");
  std::ofstream(set_aside / "CSXS/manifest.xml") << kManifest;
  std::ofstream(set_aside / ".foldmix-version") << "0.9";
  fs::create_directories(home_.extensions_dir());
  const testing::Tree set_aside_tree = testing::tree_of(set_aside);

  package_status_ = 404;
  ASSERT_FALSE(install_latest(places(), server_.origin(), http()));
  EXPECT_FALSE(fs::exists(set_aside));
  EXPECT_EQ(testing::tree_of(home_.plugin_dir()), set_aside_tree);
  EXPECT_EQ(get_plugin_status(places())->version, "0.9");

  // Once the new folder is in place, a set-aside copy is the old one.
  fs::create_directories(set_aside / "CSXS");
  package_status_ = 200;
  ASSERT_TRUE(install_latest(places(), server_.origin(), http()));
  EXPECT_FALSE(fs::exists(set_aside));
  EXPECT_EQ(testing::file_text(home_.plugin_dir() / ".foldmix-version"), "1.2.3");
}

TEST_F(InstallTest, APlainFileWhereTheFolderBelongsIsRefusedBeforeUnpacking) {
  fs::create_directories(home_.extensions_dir());
  std::ofstream(home_.plugin_dir()) << "not a folder";
  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to remove old plugin directory: Not a directory");
  EXPECT_THAT(installer_lines(), Contains(installed.error())) << "logged at error";
  EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()),
            (testing::Tree{{"extensions", testing::kDir}, {"extensions/com.foldmix.illustrator.cep", "file:not a folder"}}));
}

TEST_F(InstallTest, APackageWithTooManyEntriesIsRefusedBeforeAnythingIsWritten) {
  json entries = json::array();
  for (std::uint64_t i = 0; i <= zip::kMaxPackageEntries; ++i) entries.push_back({{"name", fmt::format("{}", i)}});
  // So many entries need the ZIP64 records, which Python's writer adds.
  auto made = testing::craft_zip({{"writer", "zipfile"}, {"entries", entries}}, package_);
  ASSERT_TRUE(made && made->success()) << "could not build the package";
  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            fmt::format("Failed to read ZXP archive: the package has more than {} entries", zip::kMaxPackageEntries));
  EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), (testing::Tree{{"extensions", testing::kDir}}));
}

// The peak resident memory of this process since the last reset_peak_memory,
// in KiB; nothing where the system does not say.
std::optional<long> peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return std::nullopt;
}

bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A package whose one entry is 32,000 folders deep (129 KB) is refused when
// its headers are read: nothing is written, and the memory the install
// needs does not grow with the entry's depth.
TEST_F(InstallTest, ADeeplyNestedPackageIsRefusedBeforeAnythingIsWritten) {
  std::string name;
  for (int level = 1; level < 32'000; ++level) name += "a/";
  package({{{"name", name + "f"}, {"data", "x"}}});
  ASSERT_LT(fs::file_size(package_), 160 * 1024u);
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak memory cannot be measured here";
  const std::optional<long> before = peak_memory_kib();
  ASSERT_TRUE(before);

  auto installed = install_latest(places(), server_.origin(), http());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to read ZXP archive: archive entry 0 is nested more than 64 levels deep");
  EXPECT_LT(*peak_memory_kib() - *before, 100 * 1024) << "KiB more at the peak";
  EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), (testing::Tree{{"extensions", testing::kDir}}));
  EXPECT_FALSE(temp_folders_left());
}

// A disk that fills up part-way through the unpacking (here the file size
// limit of a child process) is a failed write like any other; its text names
// the staging copy's file, the one the disk refused, not the live folder.
TEST_F(InstallTest, AWriteFailingPartWayLeavesTheInstalledExtensionAsItWas) {
  fs::create_directories(home_.plugin_dir());
  std::ofstream(home_.plugin_dir() / "index.html") << "installed";
  const testing::Tree installed_before = testing::tree_of(home_.extensions_dir().parent_path());
  package({{{"name", "CSXS/manifest.xml"}, {"data", kServedManifest}, {"method", "deflate"}},
           {{"name", "large.bin"}, {"data", std::string(256 * 1024, 'x')}, {"method", "deflate"}}});
  ASSERT_LT(fs::file_size(package_), 16 * 1024u);
  const int outcome = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    auto installed = install_latest(places(), server_.origin(), http());
    if (installed) return 2;
    const fs::path cep = fs::canonical(home_.extensions_dir()).parent_path();
    const std::string& error = installed.error();
    const bool named = error.starts_with("Failed to write file " + (cep / ".foldmix-staging-").string()) &&
                       error.ends_with("/large.bin: File too large");
    if (!named) std::fprintf(stderr, "%s\n", error.c_str());
    return named ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0) << "1: another error text, 2: the install succeeded";
  EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), installed_before);
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(InstallTest, LeftoversOfAKilledRunAreSweptByTheNextInstall) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path cep = home_.extensions_dir().parent_path();
  const fs::path staging = cep / fmt::format(".foldmix-staging-{}-abc", ended);
  const fs::path removing = cep / fmt::format(".foldmix-removing-{}-abc", ended);
  fs::create_directories(staging / "CSXS");
  fs::create_directories(removing / "extension");
  fs::create_directories(cep / "someone-elses-folder");
  // Download folders of a process that has ended and of this one, running.
  const fs::path dead_download = home_.tmp_path() / fmt::format("foldmix-install-{}-abc", ended);
  const fs::path live_download = home_.tmp_path() / fmt::format("foldmix-install-{}-abc", ::getppid());
  fs::create_directories(dead_download);
  fs::create_directories(live_download);

  ASSERT_TRUE(install_latest(places(), server_.origin(), http()));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(removing));
  EXPECT_TRUE(fs::exists(cep / "someone-elses-folder"));
  EXPECT_FALSE(fs::exists(dead_download));
  EXPECT_TRUE(fs::exists(live_download)) << "a running process's folder stays";
  // extensions/, the extension's folder and the other folder: nothing else.
  EXPECT_EQ(testing::tree_of(cep).size(), testing::tree_of(home_.plugin_dir()).size() + 3);
}

// An older version unpacked deep packages and could not remove what they
// left: the next install removes such a staging folder whatever its depth.
// Here it is deeper than a path may name at once and than the descriptors
// the install may open: a tighter limit stands in for a deeper tree, as every
// folder removed is disk work that a busy machine turns into seconds.
TEST_F(InstallTest, ADeepStagingFolderFromBeforeIsSweptByTheNextInstall) {
  const fs::path cep = home_.extensions_dir().parent_path();
  const fs::path staging = cep / ".foldmix-staging-1-abcdefghij";
  const testing::DeepFolders left(staging, 2'100, "a", "f");
  ASSERT_TRUE(left.ok());

  const int outcome = testing::run_in_child([&] {
    const rlimit limit{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    return install_latest(places(), server_.origin(), http()) ? 0 : 1;
  });
  ASSERT_EQ(outcome, 0) << "the install failed";
  ASSERT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(testing::tree_of(cep).size(), testing::tree_of(home_.plugin_dir()).size() + 2)
      << "extensions/ and the extension's folder: nothing else";
}

// One change at a time: while another holds the lock, an install and an
// uninstall fail at once and change nothing.
TEST_F(InstallTest, AnInstallOrUninstallWhileAnotherRunsFailsAtOnce) {
  fs::create_directories(home_.plugin_dir() / "CSXS");
  std::ofstream(home_.plugin_dir() / "CSXS/manifest.xml") << kManifest;
  const testing::Tree before = testing::tree_of(home_.extensions_dir().parent_path());
  {
    auto held = take_install_lock(places());
    ASSERT_TRUE(held) << held.error();
    auto installed = install_latest(places(), server_.origin(), http());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kInstallInProgress);
    EXPECT_THAT(installer_lines(), Contains(std::string(kInstallInProgress)));
    EXPECT_EQ(downloads_.load(), 0);
    auto uninstalled = uninstall_plugin(places());
    ASSERT_FALSE(uninstalled);
    EXPECT_EQ(uninstalled.error(), kInstallInProgress);
    EXPECT_EQ(testing::tree_of(home_.extensions_dir().parent_path()), before);
  }
  EXPECT_TRUE(install_latest(places(), server_.origin(), http())) << "the lock goes with its holder";
}

TEST_F(InstallTest, ProgressObserversSeeTheDownloadThenTheUnpackingOnce) {
  std::vector<std::string> events;
  std::uint64_t last_received = 0;
  const InstallProgress progress{
      .download =
          [&](const platform::DownloadProgress& step) {
            EXPECT_GE(step.received, last_received);
            last_received = step.received;
            events.push_back("download");
            EXPECT_EQ(step.total, fs::file_size(package_));
          },
      .unpacking = [&] { events.push_back("unpacking"); },
  };
  auto installed = install_latest(places(), server_.origin(), http(), progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(last_received, fs::file_size(package_));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "download");
  EXPECT_EQ(events.back(), "unpacking");
  EXPECT_EQ(std::count(events.begin(), events.end(), "unpacking"), 1);

  // A download that fails never reaches the unpacking step.
  events.clear();
  package_status_ = 404;
  ASSERT_FALSE(install_latest(places(), server_.origin(), http(), progress));
  EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace foldmix::installer
