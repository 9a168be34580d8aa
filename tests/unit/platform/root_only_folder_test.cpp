// Whether a folder handed to a root process is one only root can change:
// the folder, every folder and link on the way, sticky folders and links
// followed.

#include "common/unique_fd.hpp"
#include "platform/root_only_folder.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using testing::kUnprivilegedId;

// A folder tree under a private root folder in the system's temporary
// folder (sticky, root's): base/... as each case builds it.
class RootOnlyFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp leaves the test body unrun, with base_ unset: giving a folder to another
    // user, which several cases need, works for root alone.
    if (::geteuid() != 0) GTEST_SKIP() << "folders that belong to root, and to others, need root";
    // The expected reasons are built from this path, so links on the way to the temporary folder
    // are resolved first: a reason naming the real path of a part would not match otherwise.
    base_ = fs::canonical(dir_.path());
  }

  // Missing parents are made on the way with the umask's default mode and root as owner; `mode`
  // and `owner` go to the last part alone. So folder("theirs/root/home", 0755) makes theirs/root a
  // plain folder of root's and leaves an existing theirs as it was.
  fs::path folder(const fs::path& relative, mode_t mode, uid_t owner = 0) const {
    const fs::path made = base_ / relative;
    fs::create_directories(made);
    // The mode is set in a call of its own because the one given at creation is cut by the umask:
    // 0777 under a umask of 022 would come out as 0755, and the cases writable by others would
    // test nothing.
    EXPECT_EQ(::chmod(made.c_str(), mode), 0) << made;
    EXPECT_EQ(::chown(made.c_str(), owner, owner), 0) << made;
    return made;
  }

  fs::path link(const fs::path& relative, const fs::path& target, uid_t owner = 0) const {
    const fs::path made = base_ / relative;
    fs::create_symlink(target, made);
    // lchown changes the link's own owner; chown would follow the link and change its target, or
    // fail on a loop.
    EXPECT_EQ(::lchown(made.c_str(), owner, owner), 0) << made;
    return made;
  }

  testing::TempDir dir_;
  fs::path base_;
};

// What is wrong with the part of the path at fault.
enum class Fault { none, writable, owned, link_owned, os_error };

struct Case {
  const char* what;
  // Builds the tree and returns the folder to check.
  std::function<fs::path()> build;
  Fault fault = Fault::none;
  // The part named in the reason, below the base folder.
  const char* at_fault = "";
  int error = 0;  // for Fault::os_error
};

std::string reason(const Case& c, const fs::path& base) {
  const std::string at = (base / c.at_fault).string();
  switch (c.fault) {
    case Fault::none: return "";
    case Fault::writable: return fmt::format("{} can be changed by users other than root", at);
    case Fault::owned: return fmt::format("{} belongs to user id {}", at, kUnprivilegedId);
    case Fault::link_owned: return fmt::format("{} is a symbolic link that belongs to user id {}", at, kUnprivilegedId);
    case Fault::os_error: return fmt::format("{}: {}", at, os_error(c.error));
  }
  return "";
}

TEST_F(RootOnlyFolderTest, AcceptsOnlyWhatNoOtherUserCanChange) {
  const auto at = [&](const char* relative) { return base_ / relative; };
  // The builders run later, one per round of the loop, since each needs a base folder emptied of
  // the case before it. Where a part on the way is at fault, at_fault names that part: for
  // wide/home below a 0777 wide, it is wide.
  const std::vector<Case> cases{
      {"root's folders, 0755 and 0700", [&] { folder("a", 0755); return folder("a/home", 0700); }},
      {"/ itself", [] { return fs::path("/"); }},
      {"a sticky folder of root's with root's folder in it",
       [&] { folder("shared", 01777); return folder("shared/home", 0755); }},
      {"the home writable by all", [&] { return folder("home", 0777); }, Fault::writable, "home"},
      {"the home writable by its group", [&] { return folder("home", 0775); }, Fault::writable, "home"},
      {"the home sticky and writable by all", [&] { return folder("home", 01777); }, Fault::writable, "home"},
      {"the home another user's", [&] { return folder("home", 0755, kUnprivilegedId); }, Fault::owned, "home"},
      {"the home missing", [&] { return at("missing"); }, Fault::os_error, "missing", ENOENT},
      {"the home a file",
       [&] {
         std::ofstream(at("file")) << "x";
         return at("file");
       },
       Fault::os_error, "file", ENOTDIR},
      {"below a folder writable by all, not sticky",
       [&] { folder("wide", 0777); return folder("wide/home", 0755); }, Fault::writable, "wide"},
      {"missing below a folder writable by all", [&] { folder("wide", 0777); return at("wide/missing"); },
       Fault::writable, "wide"},
      {"below a folder writable by its group", [&] { folder("team", 0770); return folder("team/home", 0755); },
       Fault::writable, "team"},
      {"below a sticky folder another user owns",
       [&] { folder("theirs", 01777, kUnprivilegedId); return folder("theirs/home", 0755); }, Fault::owned,
       "theirs"},
      {"below a sticky folder of root's, in a folder another user owns",
       [&] {
         folder("shared", 01777);
         folder("shared/theirs", 0755, kUnprivilegedId);
         return folder("shared/theirs/home", 0755);
       },
       Fault::owned, "shared/theirs"},
      {"below a folder of root's, itself in another user's",
       [&] { folder("theirs", 0755, kUnprivilegedId); return folder("theirs/root/home", 0755); }, Fault::owned,
       "theirs"},
      {"under a link another user owns",
       [&] {
         folder("real/home", 0755);
         link("var", "real", kUnprivilegedId);
         return at("var/home");
       },
       Fault::link_owned, "var"},
      {"under a link of root's, relative, as /var -> private/var",
       [&] {
         folder("private/var/root", 0750);
         link("var", "private/var");
         return at("var/root");
       }},
      {"the home a link of root's, absolute",
       [&] {
         folder("real", 0755);
         link("home", at("real"));
         return at("home");
       }},
      {"a link of root's with .. in its target",
       [&] {
         folder("real/home", 0755);
         folder("other", 0755);
         // The .. counts from the folder holding the link: other/up leads to other/../real, which
         // is real, so the path checked ends at real/home.
         link("other/up", fs::path("..") / "real");
         return at("other/up/home");
       }},
      {"a link of root's to a folder below one writable by all",
       [&] {
         // The link and the folder it ends at would both pass; the fault lies on the way of the
         // target, which has to be walked like the path itself.
         folder("wide", 0777);
         folder("wide/home", 0755);
         link("home", at("wide/home"));
         return at("home");
       },
       Fault::writable, "wide"},
      {"a link of root's to a home writable by all",
       [&] {
         folder("open", 0777);
         link("home", "open");
         return at("home");
       },
       Fault::writable, "open"},
      {"a link to itself",
       [&] {
         link("loop", "loop");
         return at("loop/home");
       },
       Fault::os_error, "loop", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases reuse names such as home and wide with other modes, and create_symlink fails on a name
    // already taken. remove_all takes a link away without touching its target.
    for (const auto& entry : fs::directory_iterator(base_)) fs::remove_all(entry.path());
    const fs::path checked = c.build();
    const auto result = check_root_only_folder(checked);
    if (c.fault == Fault::none) {
      EXPECT_TRUE(result) << checked << ": " << result.error();
    } else {
      // A case wrongly accepted ends the test here, as ASSERT_FALSE returns from the body; that
      // also keeps error() from being read on a success.
      ASSERT_FALSE(result) << checked;
      EXPECT_EQ(result.error(), reason(c, base_));
    }
  }
}

// Outside the fixture, so it runs without root too: the refusal depends on the form of the path
// alone.
TEST(RootOnlyFolder, ARelativePathIsRefused) {
  const auto result = check_root_only_folder("relative/home");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "relative/home is not an absolute path");
}

}  // namespace
}  // namespace foldmix::platform
