// Removing a tree of any depth with a bounded number of descriptors, and
// following no link on the way.

#include "common/safe_tree.hpp"

#include "support/child_process.hpp"
#include "support/deep_folders.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace foldmix {
namespace {

namespace fs = std::filesystem;

// Far fewer descriptors than the levels of the deepest tree below, so that a
// removal holding one per level fails; enough for the test framework and the
// sanitizers. The trees stay at a thousand levels, as every folder removed
// is disk work that a busy shared machine turns into seconds per thousand:
// what holds for them with this limit holds for any depth with the usual one.
constexpr rlim_t kDescriptorLimit = 64;

class RemoveTree : public ::testing::Test {
 protected:
  // Removes `doomed` in a child process that may open only a few
  // descriptors: 0 when it is gone and `outside` is as it was.
  int remove_with_few_descriptors(const fs::path& doomed) {
    const testing::Tree outside_before = testing::tree_of(outside_);
    const int status = testing::run_in_child_with_deadline(120, [&] {
      const rlimit limit{kDescriptorLimit, kDescriptorLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
      auto removed = remove_tree(doomed);
      if (!removed) {
        std::fprintf(stderr, "%s\n", removed.error().c_str());
        return 1;
      }
      return 0;
    });
    if (status != 0) return status;
    if (fs::exists(fs::symlink_status(doomed))) return 2;
    return testing::tree_of(outside_) == outside_before ? 0 : 3;
  }

  void SetUp() override {
    fs::create_directories(outside_ / "folder");
    std::ofstream(outside_ / "folder/kept.txt") << "kept";
  }

  testing::TempDir temp_;
  const fs::path outside_ = temp_.path() / "outside";
};

TEST_F(RemoveTree, RemovesAChainOfAnyDepth) {
  for (const std::size_t levels : {1, 15, 16, 17, 33, 1'000}) {
    const fs::path doomed = temp_.path() / "doomed";
    const testing::DeepFolders chain(doomed, levels, "a", "file.txt");
    ASSERT_TRUE(chain.ok()) << levels;
    EXPECT_EQ(remove_with_few_descriptors(doomed), 0) << levels << " levels";
  }
}

// Deep folders are moved up to the top of the tree under fresh names; names
// already taken there, by a folder or a file, are neither replaced with
// something kept nor lost.
TEST_F(RemoveTree, FoldersMovedUpMeetNamesAlreadyThere) {
  const fs::path doomed = temp_.path() / "doomed";
  const testing::DeepFolders chain(doomed, 100, "deep", "file.txt");
  ASSERT_TRUE(chain.ok());
  for (int n = 1; n <= 20; ++n) {
    fs::create_directories(doomed / (".removing-" + std::to_string(n)) / "inner");
    std::ofstream(doomed / (".removing-" + std::to_string(n)) / "inner/file") << n;
  }
  std::ofstream(doomed / ".removing-21") << "a file";
  fs::create_directory(doomed / ".removing-22");
  EXPECT_EQ(remove_with_few_descriptors(doomed), 0);
}

TEST_F(RemoveTree, LinksAtAnyDepthAreRemovedNotFollowed) {
  const fs::path doomed = temp_.path() / "doomed";
  const testing::DeepFolders chain(doomed, 40);
  ASSERT_TRUE(chain.ok());
  for (const std::size_t level : {0, 1, 20, 39, 40}) {
    const fs::path in = doomed / testing::DeepFolders::chain_path(level);
    fs::create_directory_symlink(outside_ / "folder", in / "to-folder");
    fs::create_symlink(outside_ / "folder/kept.txt", in / "to-file");
  }
  EXPECT_EQ(remove_with_few_descriptors(doomed), 0);
  // A link at the top is removed itself.
  fs::create_directory_symlink(outside_ / "folder", temp_.path() / "link");
  EXPECT_EQ(remove_with_few_descriptors(temp_.path() / "link"), 0);
}

TEST_F(RemoveTree, AFolderThatCannotBeEmptiedFailsWithTheSystemsText) {
  const fs::path doomed = temp_.path() / "doomed";
  const testing::DeepFolders chain(doomed, 30, "a", "file.txt");
  ASSERT_TRUE(chain.ok());
  const fs::path locked = doomed / testing::DeepFolders::chain_path(25);
  const int status = testing::run_in_child([&] {
    if (!testing::drop_root_keeping(temp_.path())) return 10;
    if (::chmod(locked.c_str(), 0500) != 0) return 11;
    auto removed = remove_tree(doomed);
    ::chmod(locked.c_str(), 0700);
    if (removed) return 1;
    return removed.error() == "Permission denied" ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: removed anyway, 2: another text";
  EXPECT_EQ(remove_tree(temp_.path() / "missing").error(), "No such file or directory");
}

}  // namespace
}  // namespace foldmix
