/*
 * Checks how a folder is written to disk and how it is then put in the place of a live one. The
 * amount of unwritten data is parsed from meminfo text. The flush functions share one signature, a
 * path in and an error number or 0 out, so the same tests run over all of them. The swap tests
 * stage a new folder beside a live one, swap the two by exchange or by renames, and read the files
 * back to see which folder ended up where. A swap that fails must leave the live folder as it was.
 */
#include "platform/folder_exchange.hpp"
#include "platform/folder_swap.hpp"

#include "common/unique_fd.hpp"
#include "support/deep_folders.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;

TEST(UnwrittenKib, AddsDirtyAndWritebackOrGivesNothing) {
  struct Case {
    const char* meminfo;
    std::optional<std::uint64_t> kib;
  };
  // The first case gives 172 + 28 = 200; WritebackTmp is a line of its own and is not added. Zero
  // is a valid amount and differs from nothing, which stands for a text that lacks one of the two
  // lines or holds one that cannot be read.
  const Case cases[] = {
      {"MemTotal:       24576000 kB\nDirty:               172 kB\nWriteback:            28 kB\nWritebackTmp:          0 kB\n",
       200},
      {"Dirty: 0 kB\nWriteback: 0 kB\n", 0},
      {"MemTotal: 1 kB\nWriteback: 5 kB\n", std::nullopt},       // no Dirty line
      {"Dirty: 5 kB\nWritebackTmp: 7 kB\n", std::nullopt},       // only the other Writeback
      {"Dirty: lots kB\nWriteback: 0 kB\n", std::nullopt},       // not a number
      {"Dirty: 5 MB\nWriteback: 0 kB\n", std::nullopt},          // another unit
      {"Dirty: 99999999999999999999999 kB\nWriteback: 0 kB\n", std::nullopt},  // too large
      {"NotDirty: 5 kB\nWriteback: 0 kB\n", std::nullopt},       // Dirty only inside another name
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unwritten_kib(c.meminfo), c.kib) << c.meminfo;
}

TEST(UnwrittenKib, ReadsThisMachinesMeminfo) {
  std::ifstream in("/proc/meminfo");
  // Files in /proc report a size of 0, so the text is read up to its end and not by size. The
  // amount changes all the time, so only its presence is checked.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(unwritten_kib(text).has_value());
}

// Both ways of writing a folder to disk: what they flush, what they skip
// and how they fail.
class FlushToDisk : public ::testing::TestWithParam<int (*)(const std::string&)> {
 protected:
  testing::TempDir temp_;
};

TEST_P(FlushToDisk, FlushesATreeWithoutFollowingItsLinksOrOpeningItsFifos) {
  const fs::path root = temp_.path() / "staged";
  fs::create_directories(root / "css" / "deep");
  std::ofstream(root / "manifest.xml") << "<x/>";
  std::ofstream(root / "css" / "deep" / "a.css") << "a{}";
  // Following this link would fail with ENOENT, and an ordinary open of the FIFO below would wait
  // for a writer, so a result of 0 shows that neither was done.
  fs::create_symlink("/nonexistent/target", root / "dangling");
  fs::create_directory_symlink("/proc", root / "outside");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(GetParam()(root.string()), 0);
}

TEST_P(FlushToDisk, FailsWithTheSystemsErrorForAMissingFolderOrALink) {
  EXPECT_EQ(GetParam()((temp_.path() / "missing").string()), ENOENT);
  fs::create_directory(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "link");
  const int error = GetParam()((temp_.path() / "link").string());
  // Which of the two errors an open that refuses links gives depends on its flags and on the
  // system.
  EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
}

// The walk goes as deep as kMaxWalkDepth folders and stops with an error
// beyond, instead of holding a descriptor and a path for every level.
TEST(FlushToDiskDepth, ATreeDeeperThanAWalkGoesFailsInsteadOfDescending) {
  const testing::TempDir temp;
  // The two trees differ by a single level, so they pin the limit from both sides: kMaxWalkDepth
  // folders still succeed and one more fails.
  const testing::DeepFolders at_limit(temp.path() / "at-limit", kMaxWalkDepth, "a", "file");
  const testing::DeepFolders beyond(temp.path() / "beyond", kMaxWalkDepth + 1, "a", "file");
  ASSERT_TRUE(at_limit.ok() && beyond.ok());
  // flush_to_disk is overloaded, with and without a size, so the cast is needed to choose the one
  // that takes the folder alone.
  for (auto* flush : {static_cast<int (*)(const std::string&)>(&flush_to_disk), &flush_each_file}) {
    EXPECT_EQ(flush((temp.path() / "at-limit").string()), 0);
    EXPECT_EQ(flush((temp.path() / "beyond").string()), ENAMETOOLONG);
  }
}

// flush_to_disk as the install calls it, told the size of what it wrote.
int flush_told_nothing_written(const std::string& folder) { return flush_to_disk(folder, 0); }

INSTANTIATE_TEST_SUITE_P(Ways, FlushToDisk,
                         ::testing::Values(static_cast<int (*)(const std::string&)>(&flush_to_disk),
                                           &flush_told_nothing_written, &flush_file_system, &flush_each_file));

// --- one folder in place of another -----------------------------------------

using testing::write_file;

// live/, staging/new/ and staging/ opened, for swap_folders.
struct SwapScene {
  // Declared first and so destroyed last: the descriptors are closed before the folder they point
  // into goes away.
  testing::TempDir temp;
  UniqueFd parent;
  UniqueFd staging;

  // The constructor leaves out staging/new on purpose of the failure test; a test that expects a
  // swap to work has to write it first.
  SwapScene() {
    write_file(temp.path() / "live/file", "old");
    fs::create_directories(temp.path() / "staging");
    parent = UniqueFd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    staging = UniqueFd(::open((temp.path() / "staging").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  auto swap(SwapMethod method) const {
    // The places are, in order, the new folder, the name the old one is set aside under, and the
    // live folder. Each is a name relative to an open folder, so the descriptors must stay open
    // during the call.
    return swap_folders({staging.get(), "new"}, {staging.get(), "previous"}, {parent.get(), "live"}, method);
  }
  std::string text(const std::string& file) const { return testing::file_text(temp.path() / file); }
};

class FolderSwap : public ::testing::TestWithParam<SwapMethod> {};

TEST_P(FolderSwap, PutsTheNewFolderInPlaceAndTheOldOneWhereItsCallerRemovesIt) {
  const SwapScene scene;
  write_file(scene.temp.path() / "staging/new/file", "new");

  const auto swapped = scene.swap(GetParam());

  ASSERT_TRUE(swapped.has_value()) << swapped.error().reason;
  EXPECT_EQ(scene.text("live/file"), "new");
  // An exchange trades the two names, so the old folder ends up as staging/new; with renames it
  // has been moved to staging/previous.
  EXPECT_EQ(scene.text(GetParam() == SwapMethod::exchange ? "staging/new/file" : "staging/previous/file"), "old");
}

TEST_P(FolderSwap, PutsTheLiveFolderBackWhenTheNewOneCannotMove) {
  const SwapScene scene;  // no staging/new

  const auto swapped = scene.swap(GetParam());

  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().reason, "No such file or directory");
  // With renames the live folder has already been moved aside when the second step fails, so false
  // here means that it was moved back.
  EXPECT_FALSE(swapped.error().previous_set_aside);
  EXPECT_EQ(scene.text("live/file"), "old");
  EXPECT_TRUE(fs::is_empty(scene.temp.path() / "staging"));
}

INSTANTIATE_TEST_SUITE_P(Methods, FolderSwap, ::testing::Values(SwapMethod::exchange, SwapMethod::renames),
                         [](const ::testing::TestParamInfo<SwapMethod>& info) {
                           // The name becomes part of the test's name, where only letters, digits
                           // and underscores are allowed.
                           return info.param == SwapMethod::exchange ? "Exchange" : "Renames";
                         });

TEST(FolderSwap, RenamesNeverReplaceAnEarlierSetAsideCopy) {
  const SwapScene scene;
  write_file(scene.temp.path() / "staging/new/file", "new");
  // The set-aside name is already taken, so the swap has to fail before the live folder moves.
  write_file(scene.temp.path() / "staging/previous/file", "kept");
  const auto before = testing::tree_of(scene.temp.path());

  const auto swapped = scene.swap(SwapMethod::renames);

  ASSERT_FALSE(swapped.has_value());
  EXPECT_FALSE(swapped.error().previous_set_aside);
  // Comparing the whole tree covers the live, the new and the earlier folder at once.
  EXPECT_EQ(testing::tree_of(scene.temp.path()), before);
}

}  // namespace
}  // namespace foldmix::platform
