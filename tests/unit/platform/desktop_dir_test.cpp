// The Desktop folder: what a user-dirs.dirs text names, where that file is
// looked for, and the fall-backs.

#include "platform/desktop.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::write_file;

TEST(UserDirsText, NamesTheDesktopOnlyThroughAValidAssignment) {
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
  fs::path config_file() const { return home_.path() / ".config/user-dirs.dirs"; }

  // The Desktop of the sandbox's user, whose XDG_CONFIG_HOME is `config_home`.
  std::optional<fs::path> desktop(std::string_view config_home = "") const {
    return desktop_dir(home_.path(), config_home);
  }

  testing::SandboxHome home_;
};

TEST_F(DesktopDirTest, WithoutUserDirsTheDesktopIsInTheHomeFolder) {
  EXPECT_EQ(desktop(), home_.path() / "Desktop");
  EXPECT_FALSE(fs::exists(home_.path() / "Desktop")) << "nothing is created";
  EXPECT_EQ(desktop_dir(std::nullopt, ""), std::nullopt) << "no home folder, no Desktop";
}

TEST_F(DesktopDirTest, ReadsUserDirsFromTheConfigFolder) {
  write_file(config_file(), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(desktop(), home_.path() / "Bureau");

  testing::TempDir config;
  write_file(config.path() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
  EXPECT_EQ(desktop(config.path().string()), home_.path() / "Elsewhere");
  // A relative XDG_CONFIG_HOME is not valid and is ignored.
  EXPECT_EQ(desktop("relative/config"), home_.path() / "Bureau");
}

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
         write_file(p, std::string(kMaxUserDirsBytes, '#') + "\nXDG_DESKTOP_DIR=\"/far\"\n");
       }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      // A FIFO without a writer would block an ordinary open for good.
      {"a FIFO",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_.path() / ".config");
    c.make(config_file());
    EXPECT_EQ(desktop(), home_.path() / "Desktop") << c.name;
  }
}

TEST_F(DesktopDirTest, AFileJustUnderTheLimitIsRead) {
  const std::string line = "XDG_DESKTOP_DIR=\"/near\"\n";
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
  const auto desktop_in_child = [](const testing::EnvironmentChanges& variables) {
    return testing::in_child_with_environment(
        variables, [] { return desktop_dir_from_environment().value_or("(none)").string(); });
  };
  EXPECT_EQ(desktop_in_child({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}),
            (home.path() / "Desktop").string());
  EXPECT_EQ(desktop_in_child({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}}),
            (home.path() / "Bureau").string());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account entry";
  const int status = testing::run_in_child([] {
    unsetenv("HOME");
    setenv("XDG_CONFIG_HOME", "/etc", 1);
    if (::setgid(testing::kUnprivilegedId) != 0 || ::setuid(testing::kUnprivilegedId) != 0) return 10;
    return desktop_dir_from_environment().has_value() ? 11 : 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace foldmix::platform
