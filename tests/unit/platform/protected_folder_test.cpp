// Opening a folder only the administrator can change: every folder from
// the root down checked on its open descriptor, no link followed. Needs
// root, as the helper that uses it runs as root; the folders are made below
// the build tree, whose folders root owns on a build machine.

#include "platform/protected_folder.hpp"

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;

// Stands for any user but root. The expected error texts contain the number too, so change them
// together.
constexpr uid_t kNobody = 65534;

// A folder below the build tree in which the tests make their own.
class ProtectedFolderTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and the test body is not run. The build folder is opened first
  // because a fault in it or above it would be reported in place of the one a test sets up.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the folders must belong to root: run as root";
    auto usable = open_protected_folder(base_);
    if (!usable) GTEST_SKIP() << "the build tree is not only root's to change here: " << usable.error();
    fs::permissions(work_.path(), fs::perms(0755));
  }

  fs::path make(const std::string& relative) {
    const fs::path folder = work_.path() / relative;
    fs::create_directories(folder);
    // create_directories is subject to the umask, so each new folder gets its mode explicitly,
    // from the innermost up to just below work_. For "apps/bundle" that is bundle, then apps.
    for (fs::path part = folder; part != work_.path(); part = part.parent_path())
      fs::permissions(part, fs::perms(0755));
    return folder;
  }

  // Must stay declared before work_, which is initialised from it; members are initialised in the
  // order of declaration.
  const fs::path base_ = testing::build_dir();
  const testing::TempDir work_{base_};
};

TEST_F(ProtectedFolderTest, OpensAFolderOnlyRootCanChange) {
  const fs::path bundle = make("apps/foldmix-plugin-installer");

  auto opened = open_protected_folder(bundle);

  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->name, "foldmix-plugin-installer");
  struct stat via_fd {}, via_path {};
  ASSERT_EQ(::fstat(opened->folder.get(), &via_fd), 0);
  ASSERT_EQ(::stat(bundle.c_str(), &via_path), 0);
  // Equal inode numbers show that the descriptor refers to the folder that was asked for.
  EXPECT_EQ(via_fd.st_ino, via_path.st_ino);
  // The parent descriptor and the name must lead to the same folder, so that a caller can work
  // relative to the parent without going through the full path again.
  ASSERT_EQ(::fstatat(opened->parent.get(), opened->name.c_str(), &via_fd, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(via_fd.st_ino, via_path.st_ino);
}

TEST_F(ProtectedFolderTest, RefusesAndNamesTheFirstFolderAtFault) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& apps)> spoil;  // applied to <work>/apps
    std::string path;                                 // what is opened, below <work>
    std::string error;                                // {apps} for <work>/apps
  };
  // The sticky bit does not excuse a folder that everyone can write to. In the link cases the
  // target itself is in order, so only the link can be the reason. Where apps is at fault, the
  // message names it and not the bundle below it.
  const Case cases[] = {
      {"OwnedByAUser", [](const fs::path& apps) { ASSERT_EQ(::chown(apps.c_str(), kNobody, kNobody), 0); },
       "apps/bundle", "{apps} belongs to user 65534, not to the administrator"},
      {"BundleOwnedByAUser",
       [](const fs::path& apps) { ASSERT_EQ(::chown((apps / "bundle").c_str(), kNobody, 0), 0); }, "apps/bundle",
       "{apps}/bundle belongs to user 65534, not to the administrator"},
      {"GroupWritable", [](const fs::path& apps) { fs::permissions(apps, fs::perms(0775)); }, "apps/bundle",
       "{apps} can be changed by users other than the administrator"},
      {"WorldWritableWithStickyBit", [](const fs::path& apps) { fs::permissions(apps, fs::perms(01777)); },
       "apps/bundle", "{apps} can be changed by users other than the administrator"},
      {"LinkOnTheWay",
       [](const fs::path& apps) {
         fs::create_symlink(apps, apps.parent_path() / "redirect");
       },
       "redirect/bundle", "{work}/redirect is a symbolic link"},
      {"LinkAtTheEnd", [](const fs::path& apps) { fs::create_symlink("bundle", apps / "latest"); }, "apps/latest",
       "{apps}/latest is a symbolic link"},
      {"Missing", [](const fs::path&) {}, "apps/none", "{apps}/none: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for every case, because the changes made by spoil are never undone.
    const testing::TempDir case_dir{work_.path()};
    fs::permissions(case_dir.path(), fs::perms(0755));
    const fs::path apps = case_dir.path() / "apps";
    fs::create_directories(apps / "bundle");
    fs::permissions(apps, fs::perms(0755));
    fs::permissions(apps / "bundle", fs::perms(0755));
    // Has to come after the modes are set, or they would undo the permission cases. A failed
    // ASSERT inside spoil leaves only the lambda, so the case still runs on.
    c.spoil(apps);

    auto opened = open_protected_folder(case_dir.path() / c.path);

    ASSERT_FALSE(opened);
    std::string expected = c.error;
    // Replaces the first occurrence of each placeholder, which is enough as no error text repeats
    // one.
    for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{apps}", apps}, {"{work}", case_dir.path()}}) {
      if (const size_t at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value.string());
    }
    EXPECT_EQ(opened.error(), expected);
  }
}

// Uses no fixture and so runs without root as well: these paths are refused for their form,
// whatever folders exist. "/" is among them, having no last part to give as the name.
TEST(ProtectedFolder, TakesOnlyAbsolutePlainPaths) {
  for (const std::string path : {"relative/bundle", "/opt/../opt/bundle", "/opt/./bundle", "/"}) {
    SCOPED_TRACE(path);
    auto opened = open_protected_folder(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), path + " is not an absolute, plain path");
  }
}

}  // namespace
}  // namespace foldmix::platform
