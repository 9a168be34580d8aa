// The temporary and staging folders: made with a unique name beside their
// siblings, removed with everything in them on every way out, never through
// a link, and relative to the parent's descriptor when made in an open one.

#include "platform/temp_folder.hpp"

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;

// One way of making a folder in `parent`, as its users call it.
struct Maker {
  const char* name;
  // Both makers get the path and the descriptor so that the tests can call them alike; create_in
  // has no use for the descriptor.
  std::function<Result<TempFolder>(const fs::path& parent, const UniqueFd& parent_fd)> make;
  mode_t mode;  // before the umask
};

const Maker kMakers[] = {
    {"create_in",
     [](const fs::path& parent, const UniqueFd&) { return TempFolder::create_in(parent, "foldmix-tmp-", 0750); },
     0750},
    {"create_at",
     [](const fs::path& parent, const UniqueFd& fd) {
       return TempFolder::create_at(fd.get(), parent, "foldmix-tmp-", 0700);
     },
     0700},
};

class TempFolderTest : public ::testing::Test {
 protected:
  UniqueFd open_parent() const { return UniqueFd(::open(parent_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

  testing::TempDir parent_;
};

// lstat looks at the path itself and not through a link. A failed call gives 0, which does not
// pass for the mode of a folder just made.
mode_t permissions(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(TempFolderTest, EachWayMakesAFreshFolderWithThePrefixAndRemovesItWithItsContents) {
  const UniqueFd parent_fd = open_parent();
  // The umask can be read only by setting it, so it is put back at once, before a folder is made
  // under the wrong one.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    fs::path made;
    {
      auto first = maker.make(parent_.path(), parent_fd);
      // Made while the first still exists, so the two names must differ.
      auto second = maker.make(parent_.path(), parent_fd);
      ASSERT_TRUE(first) << first.error();
      ASSERT_TRUE(second) << second.error();
      // The path is copied out because the holders go at the end of this block, and the folder's
      // absence is checked after it.
      made = first->path();
      EXPECT_EQ(made.parent_path(), parent_.path());
      EXPECT_TRUE(made.filename().string().starts_with("foldmix-tmp-"));
      EXPECT_NE(made, second->path());
      // A umask of 027 leaves create_in's 0750 as it is, one of 077 makes it 0700; create_at's
      // 0700 stays the same under both.
      EXPECT_EQ(permissions(made), maker.mode & ~umask);
      fs::create_directories(made / "a" / "b");
      std::ofstream(made / "a" / "b" / "file") << "x";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent_.path()));
  }
}

// create() makes its folder, private to the user, in the temporary folder
// the process's TMPDIR names at the call: set in a child's environment.
TEST_F(TempFolderTest, CreateUsesTheTemporaryFolderTheEnvironmentNames) {
  // The lambda runs in a child and hands its findings back as one string. Its holder goes when it
  // returns, so the text has to be put together while the folder is still there.
  const std::string made = testing::in_child_with_environment({{"TMPDIR", parent_.path().string()}}, [] {
    auto folder = TempFolder::create("foldmix-tmp-");
    if (!folder) return "failed: " + folder.error();
    const bool fresh = folder->path().filename().string().starts_with("foldmix-tmp-") && fs::is_empty(folder->path());
    return folder->path().parent_path().string() + (fresh ? " fresh " : " not fresh ") +
           std::to_string(permissions(folder->path()) & 0777);
  });
  const mode_t umask = ::umask(0);
  ::umask(umask);
  // Both sides print the mode in decimal: 0700 under a umask of 022 appears as 448.
  EXPECT_EQ(made, parent_.path().string() + " fresh " + std::to_string(0700 & ~umask));
  EXPECT_TRUE(fs::is_empty(parent_.path())) << "removed when its holder went";
}

TEST_F(TempFolderTest, ALinkInsideIsRemovedAndWhatItPointsToStays) {
  const fs::path outside = parent_.path() / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep") << "x";
  const UniqueFd parent_fd = open_parent();
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    auto folder = maker.make(parent_.path(), parent_fd);
    ASSERT_TRUE(folder) << folder.error();
    const fs::path made = folder->path();
    // The link points to a folder beside the made one; a removal that followed it would take
    // outside/keep too.
    fs::create_directory_symlink(outside, made / "link");
    EXPECT_TRUE(folder->remove());
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_TRUE(fs::exists(outside / "keep"));
  }
}

TEST_F(TempFolderTest, AReleasedOrMovedFromHolderLeavesTheFolder) {
  fs::path released_path;
  {
    auto released = TempFolder::create_in(parent_.path(), "released-", 0700);
    ASSERT_TRUE(released) << released.error();
    released_path = released->path();
    // release() gives up the folder and clears path(), which is why the path is saved first; the
    // end of the block then has nothing to remove.
    released->release();
    EXPECT_TRUE(released->path().empty());
  }
  EXPECT_TRUE(fs::is_directory(released_path));

  auto moved = TempFolder::create_in(parent_.path(), "moved-", 0700);
  ASSERT_TRUE(moved) << moved.error();
  const fs::path moved_path = moved->path();
  {
    // taken removes the folder at the end of its block, while moved lives on to the end of the
    // test with nothing left to remove.
    TempFolder taken = std::move(*moved);
    EXPECT_EQ(taken.path(), moved_path);
  }
  EXPECT_FALSE(fs::exists(moved_path));
}

// The elevated helper works relative to descriptors: a folder made in an
// open folder is removed from there, even after that folder was renamed.
TEST_F(TempFolderTest, AFolderMadeInAnOpenFolderIsRemovedThroughItsDescriptor) {
  fs::create_directory(parent_.path() / "before");
  const UniqueFd before(::open((parent_.path() / "before").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto folder = TempFolder::create_at(before.get(), parent_.path() / "before", "staging-", 0700);
  ASSERT_TRUE(folder) << folder.error();
  const std::string name = folder->path().filename().string();
  auto opened = folder->open();
  ASSERT_TRUE(opened) << opened.error();

  fs::rename(parent_.path() / "before", parent_.path() / "after");
  EXPECT_TRUE(folder->remove());
  // Looked for under the parent's new name: under the old one the folder would be missing whether
  // or not it was removed.
  EXPECT_FALSE(fs::exists(parent_.path() / "after" / name));
}

TEST_F(TempFolderTest, FailuresCarryTheOperatingSystemsText) {
  auto missing = TempFolder::create_in(parent_.path() / "missing", "x-", 0700);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto folder = TempFolder::create_in(parent_.path(), "gone-", 0700);
  ASSERT_TRUE(folder) << folder.error();
  // Removed behind the holder's back, so that its own remove() finds nothing and fails.
  fs::remove(folder->path());
  auto removed = folder->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "No such file or directory");
  EXPECT_TRUE(folder->remove()) << "a failed removal is not tried again";
}

}  // namespace
}  // namespace foldmix::platform
