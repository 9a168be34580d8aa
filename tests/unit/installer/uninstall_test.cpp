// Removing every folder of the extension, recognised by its manifest.

#include "installer/install.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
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

const std::string kManifest = R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep">)";

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::captured_log().take(); }
  fs::path folder(const std::string& name, const std::optional<std::string>& manifest) {
    const fs::path dir = home_.extensions_dir() / name;
    fs::create_directories(dir / "CSXS");
    if (manifest) std::ofstream(dir / "CSXS/manifest.xml") << *manifest;
    std::ofstream(dir / "index.html") << "x";
    return dir;
  }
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
  ASSERT_TRUE(uninstall_plugin());
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(foreign));
  // Each folder went out of the extensions folder before it was removed, and
  // nothing of it is left on the way.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(home_.extensions_dir().parent_path()))
    beside.push_back(entry.path().filename().string());
  EXPECT_THAT(beside, ElementsAre("extensions"));
  const auto lines = messages();
  EXPECT_EQ(lines.front(), "Starting plugin uninstallation");
  EXPECT_EQ(lines.back(), "Plugin uninstallation completed");
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
              UnorderedElementsAre("Removing plugin directory: " + own.string(),
                                   "Removing plugin directory: " + other.string()));
}

TEST_F(UninstallTest, NothingToRemoveIsSuccess) {
  ASSERT_TRUE(uninstall_plugin());
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation",
                                      "Extensions directory does not exist, nothing to uninstall"));
  fs::create_directories(home_.extensions_dir());
  ASSERT_TRUE(uninstall_plugin());
  EXPECT_THAT(messages(), ElementsAre("Starting plugin uninstallation", "Plugin uninstallation completed"));
}

TEST_F(UninstallTest, KeepsAFolderNamedLikeTheExtensionWithoutItsManifest) {
  const fs::path named = folder("com.foldmix.illustrator.cep", std::nullopt);
  ASSERT_TRUE(uninstall_plugin());
  EXPECT_TRUE(fs::exists(named / "index.html"));
}

TEST_F(UninstallTest, ALinkToAFolderIsRemovedAsALink) {
  testing::TempDir elsewhere;
  const fs::path target = elsewhere.path() / "real";
  fs::create_directories(target / "CSXS");
  std::ofstream(target / "CSXS/manifest.xml") << kManifest;
  fs::create_directories(home_.extensions_dir());
  fs::create_directory_symlink(target, home_.extensions_dir() / "linked");
  ASSERT_TRUE(uninstall_plugin());
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.extensions_dir() / "linked")));
  EXPECT_TRUE(fs::exists(target / "CSXS/manifest.xml"));
}

TEST_F(UninstallTest, AFolderWhoseManifestIsAFifoIsKeptWithoutWaiting) {
  const fs::path own = folder("com.foldmix.illustrator.cep", kManifest);
  const fs::path piped = folder("piped", std::nullopt);
  ASSERT_EQ(::mkfifo((piped / "CSXS/manifest.xml").c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open for good.
  const int outcome = testing::run_in_child_with_deadline(10, [] { return uninstall_plugin() ? 0 : 1; });
  ASSERT_EQ(outcome, 0) << (outcome == testing::kOutOfTime ? "still uninstalling after 10 s" : "uninstall failed");
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(piped / "index.html"));
}

}  // namespace
}  // namespace foldmix::installer
