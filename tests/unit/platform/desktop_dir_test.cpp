// The Desktop folder: what a user-dirs.dirs text names, where that file is
// looked for, and the fall-backs.

#include "platform/desktop.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::write_file;

TEST(UserDirsText, NamesTheDesktopOnlyThroughAValidAssignment) {
  // The home folder is a parameter, so "$HOME/Desktop" in a text becomes "/home/u/Desktop"
  // whatever HOME holds in the environment.
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<fs::path> desktop;
  };
  const Case cases[] = {
      // The forms xdg-user-dirs writes.
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "/home/u/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desks/u\"", "/srv/desks/u"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOME//Desk\"\n", "/home/u/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/\xC3\x89\x63ritoire\"\n", "/home/u/\xC3\x89\x63ritoire"},
      // Escapes are resolved; blanks and a CR line end are tolerated.
      {"XDG_DESKTOP_DIR=\"$HOME/My\\ Desk\\\"top\\\\\"\n", "/home/u/My Desk\"top\\"},
      {"XDG_DESKTOP_DIR=\"$HOME/cost\\$\"\n", "/home/u/cost$"},
      {"  XDG_DESKTOP_DIR = \"/a\"\t\r\n", "/a"},
      // The last valid line wins; an invalid later line is ignored.
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"\n", "/second"},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"relative\"\n", "/first"},
      // Nothing usable.
      {"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
      {"XDG_DESKTOP_DIR='/single/quotes'\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/no/closing\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/a\" \"/b\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/a\\\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"${HOME}/x\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/$USER\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$(rm -rf ~)\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/tmp/`id`\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"\\$HOME/x\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/a\0b\"\n"s, std::nullopt},
      {"# XDG_DESKTOP_DIR=\"/commented\"\n", std::nullopt},
      {"XDG_DESKTOP_DIRS=\"/other\"\nXDG_DOCUMENTS_DIR=\"/docs\"\n", std::nullopt},
      {"export XDG_DESKTOP_DIR=\"/exported\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_from_user_dirs(c.text, home), c.desktop) << "text: " << c.text;
  }
}

class DesktopDirTest : public ::testing::Test {
 protected:
  // This is the place that is searched when no usable XDG_CONFIG_HOME is given.
  fs::path config_file() const { return home_.path() / ".config/user-dirs.dirs"; }

  // The Desktop of the sandbox's user, whose XDG_CONFIG_HOME is `config_home`.
  std::optional<fs::path> desktop(std::string_view config_home = "") const {
    return desktop_dir(home_.path(), config_home);
  }

  // Each test gets a new fixture object and with it a new sandbox, so a user-dirs.dirs written by
  // one test is not seen by the next.
  testing::SandboxHome home_;
};

TEST_F(DesktopDirTest, WithoutUserDirsTheDesktopIsInTheHomeFolder) {
  EXPECT_EQ(desktop(), home_.path() / "Desktop");
  EXPECT_FALSE(fs::exists(home_.path() / "Desktop")) << "nothing is created";
  EXPECT_EQ(desktop_dir(std::nullopt, ""), std::nullopt) << "no home folder, no Desktop";
}

TEST_F(DesktopDirTest, ReadsUserDirsFromTheConfigFolder) {
  // This file stays in place for the whole test. The relative config folder at the end must
  // therefore give Bureau again, which shows that the lookup goes back to .config and not straight
  // to the plain Desktop folder.
  write_file(config_file(), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(desktop(), home_.path() / "Bureau");

  testing::TempDir config;
  write_file(config.path() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
  EXPECT_EQ(desktop(config.path().string()), home_.path() / "Elsewhere");
  // A relative XDG_CONFIG_HOME is not valid and is ignored.
  EXPECT_EQ(desktop("relative/config"), home_.path() / "Bureau");
}

// Each case puts something unusable where user-dirs.dirs is expected. The answer must then be the
// same as with no file at all, without an error and without waiting.
TEST_F(DesktopDirTest, HostileUserDirsFallBackToTheHomeDesktop) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"garbled value", [](const fs::path& p) { write_file(p, "XDG_DESKTOP_DIR=\"$(reboot)\"\n"); }},
      {"binary noise", [](const fs::path& p) { write_file(p, "\0\xFF\x01XDG_DESKTOP_DIR=\"/x\"\0\n"s); }},
      {"larger than the limit",
       [](const fs::path& p) {
         // The first line is a comment as long as the limit, and the newline and the 23 bytes of
         // the assignment bring the file to 24 bytes over it. The assignment itself is valid, so
         // /far would come back if the size were not checked.
         write_file(p, std::string(kMaxUserDirsBytes, '#') + "\nXDG_DESKTOP_DIR=\"/far\"\n");
       }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      // A FIFO without a writer would block an ordinary open for good.
      {"a FIFO",
       [](const fs::path& p) {
         // mkfifo makes no parent folders, and .config has just been removed by the loop.
         fs::create_directories(p.parent_path());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    // What the previous case made may be a folder or a FIFO, which the next case could not simply
    // write over, so the config folder is cleared each time.
    fs::remove_all(home_.path() / ".config");
    c.make(config_file());
    EXPECT_EQ(desktop(), home_.path() / "Desktop") << c.name;
  }
}

TEST_F(DesktopDirTest, AFileJustUnderTheLimitIsRead) {
  const std::string line = "XDG_DESKTOP_DIR=\"/near\"\n";
  // The sizes add up to the limit exactly: the assignment has 24 bytes, the comment line has the
  // limit less 25, and its newline is the missing one. A file of exactly kMaxUserDirsBytes
  // therefore still counts as within the limit.
  write_file(config_file(), std::string(kMaxUserDirsBytes - line.size() - 1, '#') + "\n" + line);
  EXPECT_EQ(desktop(), fs::path("/near"));
}

// What the entry points read, HOME and XDG_CONFIG_HOME, set in a child's
// environment; without a home folder (a user id with no account entry, in
// a child as well) there is no Desktop.
TEST(DesktopFromTheEnvironment, FollowsHomeAndTheConfigFolder) {
  const testing::SandboxHome home;
  const testing::TempDir config;
  write_file(config.path() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // The child hands its result back as text, so a missing Desktop needs a word of its own,
  // "(none)", to differ from a path.
  const auto desktop_in_child = [](const testing::EnvironmentChanges& variables) {
    return testing::in_child_with_environment(
        variables, [] {
          const auto found = desktop_dir_from_environment();
          return found ? found->folder.string() : "(none)";
        });
  };
  // The two calls differ only in XDG_CONFIG_HOME. The new home holds no user-dirs.dirs, so Bureau
  // can only come from the file in the separate config folder.
  EXPECT_EQ(desktop_in_child({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}),
            (home.path() / "Desktop").string());
  EXPECT_EQ(desktop_in_child({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}}),
            (home.path() / "Bureau").string());

  // The expectations above need no privileges and have already run at this point; only the rest of
  // the test is left out.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account entry";
  const int status = testing::run_in_child([] {
    // With HOME gone, the account entry is the only other source for a home folder, and the id
    // taken on below has none. The config folder is set all the same, to show that it does not
    // make up for a missing home.
    unsetenv("HOME");
    setenv("XDG_CONFIG_HOME", "/etc", 1);
    // The group is changed while the process is still root, as it may not do so after setuid.
    if (::setgid(testing::kUnprivilegedId) != 0 || ::setuid(testing::kUnprivilegedId) != 0) return 10;
    return desktop_dir_from_environment().has_value() ? 11 : 0;
  });
  EXPECT_EQ(status, 0);
}

// Whose a Desktop is. The owner is a parameter, so that every case runs as
// any user: a folder of "another" user is one of this process's checked
// for another owner, and a link stands in for one that leads elsewhere.
class OwnDesktopTest : public ::testing::Test {
 protected:
  // The canonical path keeps links on the way to the temporary folder, which some systems have,
  // out of the paths under test, where they would be refused as links.
  OwnDesktopTest() : home_(fs::canonical(dir_.path()) / "home") {
    folder(home_, 0700);
    folder(home_ / "Desktop", 0755);
  }

  static void folder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    // The mode given to a new folder is cut by the umask, so it is set explicitly here; 0777 would
    // otherwise often end up as 0755 and the cases for writable folders would test nothing.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // The check's reason, or "own".
  std::string verdict(const fs::path& desktop, uid_t owner = ::geteuid()) const {
    auto checked = check_own_desktop(desktop, home_, owner);
    return checked ? "own" : checked.error();
  }

  // It must stay declared before home_, whose initialiser reads it: members are initialised in the
  // order of their declaration.
  testing::TempDir dir_;
  const fs::path home_;
};

TEST_F(OwnDesktopTest, OnlyAFolderTheOwnerAloneCanChangeReachedWithoutLinksIsOwn) {
  const uid_t me = ::geteuid();
  // The second id has to differ from the one running the test, also when that is kUnprivilegedId
  // itself; root's id is used then.
  const uid_t other = me == testing::kUnprivilegedId ? 0 : testing::kUnprivilegedId;
  folder(home_ / "wide", 0777);
  folder(home_ / "group", 0775);
  folder(home_ / "Desktop/deep", 0755);
  folder(dir_.path() / "elsewhere", 0700);
  fs::create_directory_symlink(dir_.path() / "elsewhere", home_ / "link");
  // This link leads to a folder that passes the check by its real path, so its refusal shows that
  // links are refused as such and not for their target.
  fs::create_directory_symlink(home_ / "Desktop", home_ / "own-link");
  folder(home_ / "parent-link-target/Desktop", 0755);
  fs::create_directory_symlink(home_ / "parent-link-target", home_ / "parent-link");
  const std::string desktop = (home_ / "Desktop").string();
  struct Case {
    fs::path desktop;
    std::string verdict;
    uid_t owner;
  };
  // Inside the home folder the walk begins below it: for another owner the message names Desktop,
  // although the home folder belongs to the same user. The case of Desktop/deep also names
  // Desktop, since the first folder that fails ends the walk. Parts that do not exist yet are
  // accepted if the folders above them pass. Paths with . or .. are refused even where they lead
  // back to the same Desktop.
  const std::vector<Case> cases{
      {home_ / "Desktop", "own", me},
      {home_ / "Desktop/deep", "own", me},
      {home_, "own", me},
      {home_ / "Desktop/", "own", me},
      {home_ / "Not yet made", "own", me},
      {home_ / "Desktop" / "Not yet made" / "below", "own", me},
      {"/", "own", 0},
      {home_ / "Desktop", fmt::format("{} belongs to user id {}", desktop, me), other},
      {home_ / "Desktop/deep", fmt::format("{} belongs to user id {}", desktop, me), other},
      {"/", fmt::format("/ belongs to user id 0"), testing::kUnprivilegedId},
      {home_ / "wide", (home_ / "wide").string() + " can be written by other users", me},
      {home_ / "group", (home_ / "group").string() + " can be written by other users", me},
      {home_ / "link", (home_ / "link").string() + " is a symbolic link", me},
      {home_ / "own-link", (home_ / "own-link").string() + " is a symbolic link", me},
      {home_ / "parent-link/Desktop", (home_ / "parent-link").string() + " is a symbolic link", me},
      {home_ / "Desktop/../Desktop", desktop + "/../Desktop names a folder through . or ..", me},
      {home_ / "./Desktop", (home_ / "./Desktop").string() + " names a folder through . or ..", me},
      {"Desktop", "Desktop is not an absolute path", me},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.desktop, c.owner), c.verdict) << c.desktop;
}

TEST_F(OwnDesktopTest, AFileWhereTheDesktopShouldBeIsNoDesktop) {
  testing::write_file(home_ / "file", "not a folder");
  // The second half is the system's own text for ENOTDIR, put after the path.
  EXPECT_EQ(verdict(home_ / "file"), (home_ / "file").string() + ": Not a directory");
}

// Outside the home folder the walk starts at "/", and every folder on the
// way counts: the system's own folders are root's, /tmp is everyone's.
TEST_F(OwnDesktopTest, ADesktopOutsideTheHomeIsCheckedFromTheTop) {
  // lstat does not follow links, so on a system where /tmp is a link the test is skipped; the
  // check would report the link there and not the mode.
  struct stat tmp {};
  ASSERT_EQ(::lstat("/tmp", &tmp), 0);
  if (!S_ISDIR(tmp.st_mode) || (tmp.st_mode & S_IWOTH) == 0) GTEST_SKIP() << "/tmp is no folder everyone can write";
  EXPECT_EQ(verdict("/usr", 0), "own");
  // The root folder is itself part of the walk, so it fails before /usr is looked at.
  EXPECT_EQ(verdict("/usr", testing::kUnprivilegedId), "/ belongs to user id 0");
  // The name below /tmp need not exist, because the walk already ends at /tmp. The sticky bit that
  // /tmp usually carries does not make up for its being writable by everyone.
  EXPECT_EQ(verdict("/tmp/anything", 0), "/tmp can be written by other users");
}

TEST_F(OwnDesktopTest, RootsArchiveGoesToItsHomeWhenTheDesktopIsNotItsOwn) {
  // The current user is passed as the owner below, so this rule for root can be tested without
  // being root; the link is what makes the folder fail.
  fs::create_directory_symlink(dir_.path(), home_ / "theirs");
  // A Desktop that passes comes back as it was named, with no sentence beside it. One that fails
  // is replaced by the home folder, and the sentence carries the reason given by the check.
  EXPECT_EQ(roots_desktop(home_ / "Desktop", home_, ::geteuid()), DesktopFolder(home_ / "Desktop"));
  EXPECT_EQ(roots_desktop(home_ / "theirs", home_, ::geteuid()),
            DesktopFolder(home_, fmt::format("The Desktop folder {0}/theirs is not root's own ({0}/theirs is a "
                                             "symbolic link): the diagnostic archive is written to {0} instead",
                                             home_.string())));
}

// The reproduction: root's user-dirs.dirs names a folder of another user's
// as the Desktop (here through a link in root's home), and root's entry
// point must not take it.
TEST(DesktopFromTheEnvironment, RootTakesOnlyItsOwnDesktop) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root's own runs";
  const testing::TempDir dir;
  const fs::path home = fs::canonical(dir.path()) / "root-home";
  const fs::path theirs = fs::canonical(dir.path()) / "theirs";
  fs::create_directories(home / ".config");
  fs::create_directories(theirs / "Desktop");
  // Only the target is given away. The link made below in root's home still belongs to root, so
  // looking at the owner of the link alone would not reveal whose folder it is.
  ASSERT_EQ(::chown(theirs.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
  ASSERT_EQ(::chown((theirs / "Desktop").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
  fs::create_directory_symlink(theirs / "Desktop", home / "Desktop");
  fs::create_directories(home / "Own");
  // The result has two lines, the folder and the sentence that explains a replacement, so that one
  // string brings both out of the child.
  const auto found_in_child = [&](const std::string& user_dirs) {
    // The file is written anew for each call, before the child starts, so each expectation below
    // sees only its own text.
    write_file(home / ".config/user-dirs.dirs", user_dirs);
    return testing::in_child_with_environment({{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}}, [] {
      const auto found = desktop_dir_from_environment();
      if (!found) return std::string("(none)");
      return found->folder.string() + "\n" + found->instead.value_or("(as named)");
    });
  };
  // Which folder on the way from "/" fails first depends on where the
  // test's temporary folders are; the folder used and the sentence do not.
  const std::string written_to_home = "): the diagnostic archive is written to " + home.string() + " instead";
  // This path lies outside the home folder, so the walk starts at "/" and only the start and the
  // end of the sentence can be fixed.
  EXPECT_THAT(found_in_child("XDG_DESKTOP_DIR=\"" + (theirs / "Desktop").string() + "\"\n"),
              ::testing::AllOf(::testing::StartsWith(home.string() + "\nThe Desktop folder " +
                                                     (theirs / "Desktop").string() + " is not root's own ("),
                               ::testing::EndsWith(written_to_home)));
  // Here the path is inside the home folder and the walk meets the link first, wherever the
  // temporary folder is, so the whole sentence can be compared.
  EXPECT_EQ(found_in_child("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"),
            fmt::format("{0}\nThe Desktop folder {0}/Desktop is not root's own ({0}/Desktop is a symbolic link{1}",
                        home.string(), written_to_home));
  // The counterpart: a folder of root's own is used as named, so the rule does not simply send
  // every archive to the home folder.
  EXPECT_EQ(found_in_child("XDG_DESKTOP_DIR=\"$HOME/Own\"\n"), (home / "Own").string() + "\n(as named)");
}

}  // namespace
}  // namespace foldmix::platform
