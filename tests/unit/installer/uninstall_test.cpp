// Removing every folder of the extension, recognised by its manifest, and
// nothing else: neither another vendor's extension nor what a repair set
// aside.

#include "installer/extension_copies.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "installer/set_aside_copy.hpp"
#include "installer/status.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/file_tree.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The tests lay out small extension folders in a sandbox home, run uninstall_plugin on them, and
// then look at what is left on disk and at the installer's log lines. Some also ask the status,
// the copy search and set_aside_copy about the same folders, since all of them must agree on which
// folder is ours. Messages are drained from a shared log, so each check sees what was logged since
// the last drain. The manifest text below is an opening tag that is never closed: folders made
// with it count as ours although it is not complete XML.
const std::string kManifest = R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep">)";

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::captured_log().take(); }
  // Without a manifest the CSXS folder is still made, so a test can put something else at the
  // manifest's place. The index.html is written in either case and serves as the witness of
  // whether the folder survived. Each stream is a temporary that closes at the end of its
  // statement, so the content is on disk before the path is returned.
  fs::path folder(const std::string& name, const std::optional<std::string>& manifest) {
    const fs::path dir = home_.extensions_dir() / name;
    fs::create_directories(dir / "CSXS");
    if (manifest) std::ofstream(dir / "CSXS/manifest.xml") << *manifest;
    std::ofstream(dir / "index.html") << "x";
    return dir;
  }
  // Taking the records also empties the log. A bare call therefore discards what earlier steps
  // logged, and the next call returns only newer lines.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& r : testing::captured_log().take())
      if (r.target == logging::targets::installer) out.push_back(r.message);
    return out;
  }

  testing::SandboxHome home_;
};

TEST_F(UninstallTest, RemovesEveryMatchingFolderWhateverItsName) {
  const fs::path own = folder("com.foldmix.illustrator.cep", kManifest);
  const fs::path other = folder("foldmix-copy", kManifest);
  const fs::path foreign = folder("someone.else", R"(<x ExtensionBundleId="com.other.cep">)");
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(foreign));
  // Each folder went out of the extensions folder before it was removed, and
  // nothing of it is left on the way.
  std::vector<std::string> beside;
  // Lists the parent of the extensions folder, where a folder moved out but not fully removed
  // would show up as a second entry.
  for (const auto& entry : fs::directory_iterator(home_.extensions_dir().parent_path()))
    beside.push_back(entry.path().filename().string());
  EXPECT_THAT(beside, ElementsAre("extensions"));
  const auto lines = messages();
  EXPECT_EQ(lines.front(), "Starting plugin uninstallation");
  EXPECT_EQ(lines.back(), "Plugin uninstallation completed");
  // The first and last lines are fixed and cut off here. The removals between them follow the
  // order of the directory listing, which is unspecified, so they are compared in any order.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
              UnorderedElementsAre("Removing plugin directory: " + own.string(),
                                   "Removing plugin directory: " + other.string()));
}

// Which folders hold the extension, by their manifest: one rule for the
// status, the uninstall, the installation check's copies and setting a copy
// aside. The text alone may stand in another vendor's manifest; where the
// manifest is XML, its root's bundle id decides.
TEST_F(UninstallTest, OnlyAFolderWhoseManifestNamesOurBundleIsOurs) {
  struct Case {
    const char* what;
    std::string folder;
    std::string manifest;
    bool ours;
  };
  // The last case breaks off inside a tag, yet it is ours and its version 4.2.0 is still reported.
  // The case before it carries the same version under another id, so a version that leaks into the
  // status would be noticed.
  const Case cases[] = {
      {"our bundle id", "foldmix",
       R"(<?xml version="1.0" encoding="UTF-8"?>)"
       R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="4.2.0">)"
       R"(<ExtensionList/></ExtensionManifest>)",
       true},
      {"our id only in a comment", "com.othervendor.tool",
       R"(<ExtensionManifest ExtensionBundleId="com.othervendor.tool" ExtensionBundleVersion="1.0.0">)"
       R"(<!-- Works with ExtensionBundleId="com.foldmix.illustrator.cep" --></ExtensionManifest>)",
       false},
      {"our id in another element of another root", "com.othervendor.kit",
       R"(<Manifest ExtensionBundleId="com.othervendor.kit">)"
       R"(<Needs ExtensionBundleId="com.foldmix.illustrator.cep"/></Manifest>)",
       false},
      {"another id", "com.example.other",
       R"(<ExtensionManifest ExtensionBundleId="com.example.other" ExtensionBundleVersion="4.2.0"/>)", false},
      {"a manifest that does not parse, with our id", "foldmix-damaged",
       R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="4.2.0"><Exte)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = folder(c.folder, c.manifest);
    const auto status = get_plugin_status(home_.places());
    ASSERT_TRUE(status);
    EXPECT_EQ(to_json(*status).dump(),
              c.ours ? R"({"installed":true,"version":"4.2.0"})" : R"({"installed":false,"version":null})");
    // The span needs the address of a path that stays alive, hence a named variable: it is a list
    // of one folder.
    const fs::path extensions = home_.extensions_dir();
    EXPECT_EQ(find_extension_copies(std::span(&extensions, 1)).size(), c.ours ? 1u : 0u);
    // Asked only for foreign folders: for one of ours it would succeed and move the folder away
    // before the uninstall below could be tested on it.
    if (!c.ours) EXPECT_EQ(set_aside_copy(home_.places(), dir).error(), "its manifest does not name the Foldmix extension");

    ASSERT_TRUE(uninstall_plugin(home_.places()));
    EXPECT_EQ(fs::exists(dir / "index.html"), !c.ours);
    EXPECT_EQ(fs::exists(dir / "CSXS/manifest.xml"), !c.ours);
    // Clears the whole extensions folder, as the foreign ones survive the uninstall and would
    // otherwise be present in the next case.
    fs::remove_all(extensions);
  }
}

// What a repair set aside is the user's: an uninstall leaves it and says
// where it is, whether or not anything was installed.
TEST_F(UninstallTest, CopiesARepairSetAsideStayAndTheLogSaysWhere) {
  const fs::path own = folder("com.foldmix.illustrator.cep", kManifest);
  const fs::path copy = folder("foldmix-by-hand", kManifest);
  auto moved = set_aside_copy(home_.places(), copy);
  ASSERT_TRUE(moved) << moved.error();
  const fs::path aside = home_.places().set_aside();
  const testing::Tree kept = testing::tree_of(aside);
  // Makes sure the tree is not empty; two empty trees would compare equal below and prove nothing.
  ASSERT_EQ(kept.count("foldmix-by-hand/index.html"), 1u);
  const std::string notice = "Copies of the extension set aside by a repair are kept in " + aside.string();
  // Drops whatever setting the copy aside has logged, so that the exact list below holds the
  // uninstall's lines alone.
  messages();

  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(testing::tree_of(aside), kept);
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation", "Removing plugin directory: " + own.string(),
                                      notice, "Plugin uninstallation completed"));
  EXPECT_EQ(set_aside_copies_notice(home_.places()), notice);
  // The copy set aside still has our manifest, but it lies outside the extensions folder and does
  // not count as installed.
  EXPECT_FALSE(get_plugin_status(home_.places())->installed);

  // Without an extensions folder the uninstall takes its early way out, and the notice must appear
  // there too.
  fs::remove_all(home_.extensions_dir());
  messages();
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation",
                                      "Extensions directory does not exist, nothing to uninstall", notice));
  EXPECT_EQ(testing::tree_of(aside), kept);

  // An empty set-aside folder is not worth a line.
  fs::remove_all(aside / "foldmix-by-hand");
  // Only the copy was deleted, so the set-aside folder itself still exists but is empty.
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation",
                                      "Extensions directory does not exist, nothing to uninstall"));
  EXPECT_EQ(set_aside_copies_notice(home_.places()), std::nullopt);
}

// Two kinds of nothing, both a success: a missing extensions folder ends with its own message, an
// empty one runs through to the usual completion line.
TEST_F(UninstallTest, NothingToRemoveIsSuccess) {
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation",
                                      "Extensions directory does not exist, nothing to uninstall"));
  fs::create_directories(home_.extensions_dir());
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation", "Plugin uninstallation completed"));
}

// The reverse of the foldmix-copy case: the right name alone does not make a folder ours, and
// without a manifest it stays.
TEST_F(UninstallTest, KeepsAFolderNamedLikeTheExtensionWithoutItsManifest) {
  const fs::path named = folder("com.foldmix.illustrator.cep", std::nullopt);
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  EXPECT_TRUE(fs::exists(named / "index.html"));
}

TEST_F(UninstallTest, ALinkToAFolderIsRemovedAsALink) {
  testing::TempDir elsewhere;
  const fs::path target = elsewhere.path() / "real";
  fs::create_directories(target / "CSXS");
  std::ofstream(target / "CSXS/manifest.xml") << kManifest;
  fs::create_directories(home_.extensions_dir());
  fs::create_directory_symlink(target, home_.extensions_dir() / "linked");
  ASSERT_TRUE(uninstall_plugin(home_.places()));
  // symlink_status looks at the link itself. A plain exists would follow it and so could not tell
  // a removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.extensions_dir() / "linked")));
  // Had the removal gone through the link, the user's real folder would have been emptied.
  EXPECT_TRUE(fs::exists(target / "CSXS/manifest.xml"));
}

TEST_F(UninstallTest, AFolderWhoseManifestIsAFifoIsKeptWithoutWaiting) {
  const fs::path own = folder("com.foldmix.illustrator.cep", kManifest);
  // No manifest is written, since mkfifo fails if the name is already taken.
  const fs::path piped = folder("piped", std::nullopt);
  ASSERT_EQ(::mkfifo((piped / "CSXS/manifest.xml").c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open for good.
  const int outcome = testing::run_in_child_with_deadline(10, [this] { return uninstall_plugin(home_.places()) ? 0 : 1; });
  ASSERT_EQ(outcome, 0) << (outcome == testing::kOutOfTime ? "still uninstalling after 10 s" : "uninstall failed");
  // The readable folder must still go: the FIFO may not stop the work on the others.
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(piped / "index.html"));
}

}  // namespace
}  // namespace foldmix::installer
