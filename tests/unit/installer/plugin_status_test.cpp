// Finding the installed extension in the CEP extensions folder, and
// clearing the CEP browser cache.

#include "installer/cep_cache.hpp"
#include "installer/places.hpp"
#include "installer/status.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A lone opening tag is enough of a manifest, as the extension is recognised by the text of its
// bundle ID attribute. Tests that write no marker expect the 2.1.0 given here.
const std::string kMatching = R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="2.1.0">)";

using testing::write_file;

// Taking the records also empties the log, so each call sees just what was logged since the one
// before. Call it once per step and keep the result if two checks need it.
std::vector<std::string> messages() {
  std::vector<std::string> out;
  for (auto& record : testing::captured_log().take()) out.push_back(record.message);
  return out;
}

class PluginStatusTest : public ::testing::Test {
 protected:
  // The captured log outlives a single test. Records left by an earlier one would break the checks
  // that list the messages exactly.
  void SetUp() override { testing::captured_log().take(); }
  // Writes the manifest alone, without a version marker. The folder name is free, because
  // recognition goes by the manifest's content.
  void extension(const std::string& folder, const std::string& manifest) {
    write_file(home_.extensions_dir() / folder / "CSXS/manifest.xml", manifest);
  }

  testing::SandboxHome home_;
};

// A missing extensions folder is an ordinary answer, not a failure: the call succeeds and the
// version is null.
TEST_F(PluginStatusTest, NoExtensionsFolderIsNotInstalled) {
  auto status = get_plugin_status(home_.places());
  ASSERT_TRUE(status);
  EXPECT_EQ(to_json(*status).dump(), R"({"installed":false,"version":null})");
  EXPECT_THAT(messages(), Contains("CEP extensions directory does not exist: " + home_.extensions_dir().string()));
}

TEST_F(PluginStatusTest, EmptyFolderIsNotInstalled) {
  fs::create_directories(home_.extensions_dir());
  write_file(home_.extensions_dir() / "com.foldmix.illustrator.cep", kMatching);  // a plain file, not a folder
  auto status = get_plugin_status(home_.places());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->installed);
  // The exact list also shows that the plain file is passed over without a "Skipping" message of
  // its own, even though it bears the bundle's name.
  EXPECT_THAT(messages(), ::testing::ElementsAre("Checking plugin status",
                                                 "CEP extensions dir: " + home_.extensions_dir().string(),
                                                 "Plugin not found in any subdirectory: installed=false"));
}

TEST_F(PluginStatusTest, VersionComesFromMarkerThenManifestThenUnknown) {
  struct Case {
    std::string manifest;
    std::optional<std::string> marker;
    std::string version;
  };
  // A marker wins over the manifest whenever it exists, even when empty: "" and "  \n" both give
  // "", not 2.1.0. White space around the version is trimmed, including the ideographic space
  // U+3000, whose UTF-8 bytes are E3 80 80. Without a marker the manifest's 2.1.0 counts, and
  // without that attribute the version is "unknown".
  const Case cases[] = {
      {kMatching, "1.9.9\n", "1.9.9"},
      {kMatching, " \t1.2.3\r\n\xE3\x80\x80", "1.2.3"},
      {kMatching, "", ""},
      {kMatching, "  \n", ""},
      {kMatching, std::nullopt, "2.1.0"},
      {R"(<x ExtensionBundleId="com.foldmix.illustrator.cep">)", std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder. Otherwise the blank marker of the fourth case would
    // still be there in the fifth, which expects none.
    fs::remove_all(home_.extensions_dir());
    extension("any-name", c.manifest);
    if (c.marker) write_file(home_.extensions_dir() / "any-name" / ".foldmix-version", *c.marker);
    auto status = get_plugin_status(home_.places());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->version, c.version);
    EXPECT_THAT(messages(), Contains("Plugin found in any-name: installed=true, version=Some(\"" + c.version + "\")"));
  }
}

TEST_F(PluginStatusTest, OnlyTheExactRecognitionTextMatches) {
  // The closing quote is part of the text looked for, so a longer ID such as the one ending in
  // .cep.extra does not match. Single quotes, spaces around the equals sign and lower case do not
  // match either.
  const std::string not_matching[] = {
      R"(<x ExtensionBundleId="com.foldmix.illustrator.cep.extra">)",
      R"(<x ExtensionBundleId='com.foldmix.illustrator.cep'>)",
      R"(<x ExtensionBundleId = "com.foldmix.illustrator.cep">)",
      R"(<x extensionbundleid="com.foldmix.illustrator.cep">)",
      "ExtensionBundleId=\"com.foldmix.illustrator.cep\" \xFF",  // not UTF-8: read as empty
  };
  for (const auto& manifest : not_matching) {
    fs::remove_all(home_.extensions_dir());
    extension("other", manifest);
    auto status = get_plugin_status(home_.places());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->installed) << manifest;
    EXPECT_THAT(messages(), Contains("Skipping other: manifest does not match bundle ID"));
  }
  fs::remove_all(home_.extensions_dir());
  fs::create_directories(home_.extensions_dir() / "empty");
  EXPECT_FALSE(get_plugin_status(home_.places())->installed);
  EXPECT_THAT(messages(), Contains("Skipping empty: no CSXS/manifest.xml"));
}

TEST_F(PluginStatusTest, FirstMatchInListingOrderWins) {
  extension("a", kMatching);
  extension("b", kMatching);
  write_file(home_.extensions_dir() / "a" / ".foldmix-version", "1.0.0");
  write_file(home_.extensions_dir() / "b" / ".foldmix-version", "2.0.0");
  std::string first;
  // The listing order of a directory is unspecified, so the test looks up which folder comes first
  // instead of assuming "a".
  for (const auto& entry : fs::directory_iterator(home_.extensions_dir())) {
    first = entry.path().filename();
    break;
  }
  EXPECT_EQ(get_plugin_status(home_.places())->version, first == "a" ? "1.0.0" : "2.0.0");
}

TEST_F(PluginStatusTest, UnreadableMarkerFailsTheCall) {
  extension("x", kMatching);
  // A folder in the marker's place exists but cannot be read as a file. That must be an error, not
  // a silent fall back to the manifest's 2.1.0.
  fs::create_directories(home_.extensions_dir() / "x" / ".foldmix-version");
  auto status = get_plugin_status(home_.places());
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to read version file: "));

  fs::remove(home_.extensions_dir() / "x" / ".foldmix-version");
  // The byte FF never occurs in UTF-8. In a manifest it only means no match, but in the marker it
  // fails the call.
  write_file(home_.extensions_dir() / "x" / ".foldmix-version", "1.0\xFF");
  EXPECT_THAT(get_plugin_status(home_.places()).error(), StartsWith("Failed to read version file: "));
}

// The user can write the marker: the status takes a version number from it
// or nothing, and never repeats other bytes in its error.
TEST_F(PluginStatusTest, AMarkerMustHoldAVersionNumber) {
  const std::string refused =
      "Failed to read version file: it holds no version number (letters, digits and . - + _, at most 64 of them)";
  const std::string longest(64, '7');
  // The limit is inclusive: 64 characters pass and 65 are refused. A line break at the end is
  // trimmed, but one in the middle is refused, like a space. Letters mean ASCII letters, so the
  // two bytes of "é" are refused, and "../1.0" fails for its slash, as dots are allowed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2.0.0-beta.1+build_7\n", "2.0.0-beta.1+build_7"},
      {longest, longest},
      {longest + "7", std::nullopt},
      {"\x1b[2J\x1b]0;owned\x07", std::nullopt},
      {"1.2.3\x1b[8m", std::nullopt},
      {"1.2.3\n4.5.6", std::nullopt},
      {"1.2 beta", std::nullopt},
      {"1.2.3\xC2\x9B", std::nullopt},
      {"v\xC3\xA9", std::nullopt},
      {"../1.0", std::nullopt},
  };
  extension("x", kMatching);
  for (const auto& [marker, version] : cases) {
    write_file(home_.extensions_dir() / "x" / ".foldmix-version", marker);
    auto status = get_plugin_status(home_.places());
    if (version) {
      ASSERT_TRUE(status) << marker << ": " << status.error();
      EXPECT_EQ(status->version, *version);
    } else {
      ASSERT_FALSE(status) << marker;
      EXPECT_EQ(status.error(), refused) << marker;
    }
  }
}

// The answer of get_plugin_status, scanned in a child with a deadline: a
// FIFO without a writer would block an ordinary open for good.
std::string status_within_deadline(const Places& places, const fs::path& answer_file) {
  // The child can return only a number, so its answer travels through a file. The temporary stream
  // is closed at the end of its statement, which puts the text on disk before the child ends.
  const int outcome = testing::run_in_child_with_deadline(10, [&] {
    auto status = get_plugin_status(places);
    std::ofstream(answer_file) << (status ? to_json(*status).dump() : "error: " + status.error());
    return 0;
  });
  // A hang becomes a text that matches no expected answer, so the test fails with a reason instead
  // of blocking the run.
  if (outcome == testing::kOutOfTime) return "still scanning after 10 s";
  return testing::file_text(answer_file);
}

TEST_F(PluginStatusTest, AFifoIsAnUnreadableFileAndNeverWaitedFor) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string answer;
  };
  // mkfifo does not create parent folders, so they are made first. Mode 0600 lets the owner open
  // the FIFO, which leaves its type as the only reason to refuse it.
  const auto fifo = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  // A FIFO as manifest only rules out its own folder, and the real extension beside it is still
  // found. A FIFO as marker fails the whole call, because the extension has already been
  // recognised.
  const Case cases[] = {
      {"manifest is a FIFO", [&] { fifo(home_.extensions_dir() / "piped/CSXS/manifest.xml"); },
       R"({"installed":false,"version":null})"},
      {"beside the real extension",
       [&] {
         fifo(home_.extensions_dir() / "piped/CSXS/manifest.xml");
         extension("real", kMatching);
       },
       R"({"installed":true,"version":"2.1.0"})"},
      {"version marker is a FIFO",
       [&] {
         extension("real", kMatching);
         fifo(home_.extensions_dir() / "real/.foldmix-version");
       },
       "error: Failed to read version file: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.extensions_dir());
    // An answer left by the previous case could otherwise pass for this one's if the child wrote
    // nothing.
    fs::remove(home_.path() / "answer");
    c.make();
    EXPECT_EQ(status_within_deadline(home_.places(), home_.path() / "answer"), c.answer);
  }
}

TEST(ExtractBundleVersion, ReadsTheFirstAttributeUnchanged) {
  // The value is returned raw: outer spaces stay and &amp; is not decoded. An empty attribute
  // gives an empty string, which differs from no value; a missing closing quote or single quotes
  // give no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<a ExtensionBundleVersion="1.2.3"/>)", "1.2.3"},
      {R"(<a ExtensionBundleVersion=" 1.0 &amp; "/><b ExtensionBundleVersion="9"/>)", " 1.0 &amp; "},
      {R"(<a ExtensionBundleVersion=""/>)", ""},
      {R"(<a ExtensionBundleVersion="unterminated)", std::nullopt},
      {R"(<a ExtensionBundleVersion='1.0'/>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [manifest, version] : cases) EXPECT_EQ(extract_bundle_version(manifest), version) << manifest;
}

class CacheTest : public PluginStatusTest {
 protected:
  // The path is spelled out here rather than taken from Places, so a wrong cache folder there
  // would make these tests fail.
  fs::path cache() const { return home_.path() / "Library/Caches/CSXS/cep_cache"; }
};

TEST_F(CacheTest, RemovesTheCacheFolderOnlyAndThenReportsItAbsent) {
  write_file(cache() / "a/b/file", "x");
  write_file(home_.path() / "Library/Caches/CSXS/keep.txt", "keep");
  auto cleared = clear_cep_cache(home_.places());
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, "CEP browser cache cleared successfully. Please restart Illustrator for changes to take effect.");
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_TRUE(fs::exists(home_.path() / "Library/Caches/CSXS/keep.txt"));
  EXPECT_THAT(messages(), ::testing::ElementsAre("Clearing CEP cache at: " + cache().string(), "CEP cache cleared successfully"));

  // Clearing twice is not an error: the second call succeeds with a different text.
  EXPECT_EQ(*clear_cep_cache(home_.places()), "CEP cache directory does not exist. Nothing to clear.");
  EXPECT_THAT(messages(), Contains("CEP cache directory does not exist, nothing to clear"));
}

TEST_F(CacheTest, RemovalFailureIsReported) {
  write_file(cache() / "locked/file", "x");
  // Deleting a file needs write permission on the folder that holds it, so taking that away from
  // "locked" makes the removal fail.
  fs::permissions(cache() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may remove anything, so the removal runs as an ordinary user.
  const int status = testing::run_in_child([&] {
    if (!testing::drop_root_keeping(home_.path())) return 10;
    auto cleared = clear_cep_cache(home_.places());
    if (cleared) return 11;
    return cleared.error().starts_with("Failed to clear CEP cache: Permission denied") ? 0 : 12;
  });
  // Write permission is given back before the checks, so the tree can be deleted again whatever
  // their result.
  fs::permissions(cache() / "locked", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(cache() / "locked/file"));
}

}  // namespace
}  // namespace foldmix::installer
