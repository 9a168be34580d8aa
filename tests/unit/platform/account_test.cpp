// Acting for another account: looking it up, taking on its identity for
// good, and who owns a home folder.

#include "platform/account.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;

TEST(Account, FindsAnAccountByNameAndSaysWhenThereIsNone) {
  auto root = find_account("root");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  EXPECT_FALSE(root->home.empty());

  auto missing = find_account("no-such-user-foldmix");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no user named no-such-user-foldmix");
}

TEST(Account, OwnerOfAMissingFolderIsThatOfTheNearestOneAbove) {
  testing::TempDir dir;
  // Neither "not" nor "there" exists, so the lookup has to climb two levels to the temporary
  // folder, which this process made and therefore owns.
  auto owner = owner_of(dir.path() / "not" / "there");
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, ::geteuid());
}

TEST(Account, BecomingAnAccountIsForGoodAndItsFilesAreItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking on another identity needs root";
  auto nobody = find_account("nobody");
  if (!nobody) GTEST_SKIP() << "this system has no account named nobody";
  // The folder belongs to root, so it is opened to everyone for the child to create a file in it
  // as nobody.
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path made = dir.path() / "made-by-nobody";

  // The change cannot be undone, so a child makes it and the parent stays root for the checks
  // below. The exit code names the step that failed.
  const int status = testing::run_in_child([&] {
    if (auto became = become(*nobody); !became) return 10;
    // Without privileges an id can only be set to one the process still holds as real, effective
    // or saved, so a single success here means that root's id was kept somewhere.
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setgid(0) == 0 || ::setegid(0) == 0) return 11;
    // Root's supplementary groups are gone too.
    if (::getgroups(0, nullptr) > 0) {
      std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
      ::getgroups(static_cast<int>(groups.size()), groups.data());
      for (gid_t group : groups)
        if (group == 0 && nobody->gid != 0) return 12;
    }
    std::ofstream(made) << "x";
    return 0;
  });
  ASSERT_EQ(status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->uid);
  EXPECT_EQ(info.st_gid, nobody->gid);
}

TEST(Account, AnUnprivilegedProcessCannotBecomeAnother) {
  auto root = find_account("root");
  ASSERT_TRUE(root);
  const int status = testing::run_in_child([&] {
    // The group goes first: after setuid the process would no longer be allowed to change it.
    if (::geteuid() == 0 && (::setgid(testing::kUnprivilegedId) != 0 || ::setuid(testing::kUnprivilegedId) != 0))
      return 20;
    auto became = become(*root);
    return became ? 21 : (became.error().starts_with("Could not take on the user's identity: ") ? 0 : 22);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace foldmix::platform
