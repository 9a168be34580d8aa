// Whom the command-line tool acts for when root runs it: what the account
// acted for inherits of root's environment, terminal and umask, what root
// acting for itself keeps of its environment, and the home folders root is
// refused. Taking on an account changes the process's identity, umask and
// environment for good, so every case does it in a child, started with the
// environment the tool would have been started with.

#include "cli/identity.hpp"
#include "platform/account.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/user_temp_dir.hpp"
#include "support/build_tools.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/started_program_probe.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::cli {
namespace {

namespace fs = std::filesystem;

// Variables that name folders, sessions or credentials of the account that
// starts the tool.
const std::vector<std::string> kStartersFolders{
    "TMPDIR",         "TMP",           "TEMP",           "TEMPDIR",
    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SSH_AUTH_SOCK",
    "GNUPGHOME",      "KRB5CCNAME",    "MAIL",           "CFFIXED_USER_HOME",
};

// Each of them set to a folder of root's, and `more`.
testing::EnvironmentChanges starters_folders(const fs::path& folder, testing::EnvironmentChanges more = {}) {
  for (const auto& name : kStartersFolders) more.emplace_back(name, (folder / name).string());
  return more;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// What act_for answers, asked in a child started with `started`.
std::optional<Refusal> act_for_in_child(const std::optional<std::string>& user,
                                        const testing::EnvironmentChanges& started) {
  const std::string answer = testing::in_child_with_environment(started, [&]() -> std::string {
    const auto refused = act_for(user);
    if (!refused) return "acted";
    return (refused->usage ? "usage: " : "refused: ") + refused->reason;
  });
  if (answer == "acted") return std::nullopt;
  for (const std::string_view kind : {"usage: ", "refused: "})
    if (answer.starts_with(kind)) return Refusal{answer.substr(kind.size()), kind == "usage: "};
  ADD_FAILURE() << answer;
  return Refusal{answer, false};
}

TEST(CliIdentity, TheAccountActedForGetsItsOwnHomeAndNoneOfTheStartersFolders) {
  const auto own_temp = platform::user_temp_dir();
  const std::string seen = testing::in_child_with_environment(
      starters_folders("/root", {{"HOME", "/root"}, {"USER", "root"}, {"LOGNAME", "root"}}), [&] {
        const std::optional<std::string> path = env("PATH");
        describe_account_in_environment({.name = "alice", .uid = 1000, .gid = 1000, .home = "/Users/alice"});
        std::string text;
        for (const char* name : {"HOME", "USER", "LOGNAME"})
          text += fmt::format("{}={}\n", name, env(name).value_or("(unset)"));
        // What names no account's folder stays.
        text += env("PATH") == path ? "PATH kept\n" : "PATH changed\n";
        text += fmt::format("TMPDIR={}\n", env("TMPDIR").value_or("(unset)"));
        for (const auto& name : kStartersFolders)
          if (name != "TMPDIR" && env(name.c_str())) text += name + " kept\n";
        // Where the installer makes and sweeps its temporary folders.
        std::error_code ec;
        return text + "temporary folders in " + fs::temp_directory_path(ec).string();
      });
  EXPECT_EQ(seen, fmt::format("HOME=/Users/alice\nUSER=alice\nLOGNAME=alice\nPATH kept\nTMPDIR={}\n"
                              "temporary folders in {}",
                              own_temp ? own_temp->string() : "(unset)", own_temp.value_or("/tmp").string()));
}

// The reproduction: with root's private TMPDIR, the user could not make the
// download's temporary folder.
TEST(CliIdentity, AUserActedForMakesItsTemporaryFoldersOutsideRootsPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  testing::TempDir roots_temp;  // mode 0700, root's
  const std::string made_in = testing::in_child_with_environment(starters_folders(roots_temp.path()), [] {
    if (act_for("nobody")) return std::string("refused");
    if (::geteuid() == 0 || ::getuid() == 0) return std::string("still root");
    auto temp = platform::TempFolder::create("foldmix-identity-");
    if (!temp) return temp.error();
    // The user's own temporary folder, as the user is now.
    const fs::path own = platform::user_temp_dir().value_or("/tmp");
    return temp->path().parent_path() == own ? std::string("in the user's own") : "in " + temp->path().parent_path().string();
  });
  EXPECT_EQ(made_in, "in the user's own");
  EXPECT_TRUE(fs::is_empty(roots_temp.path()));
}

TEST(CliIdentity, RootActsOnlyInAHomeNoOtherUserCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders that belong to root, and to others, need root";
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const auto folder = [&](const char* name, mode_t mode, uid_t owner) {
    const fs::path made = base / name;
    fs::create_directory(made);
    ::chmod(made.c_str(), mode);
    EXPECT_EQ(::chown(made.c_str(), owner, owner), 0);
    return made;
  };
  const fs::path safe = folder("safe", 0755, 0);
  const fs::path wide = folder("wide", 0777, 0);
  const fs::path theirs = folder("theirs", 0755, testing::kUnprivilegedId);
  const fs::path to_slash = base / "to-slash";
  fs::create_directory_symlink("/", to_slash);
  const std::string not_safe =
      ". Name the user with --user NAME, or run with a home folder that belongs to root and that no other user "
      "can write, nor any folder above it";
  const auto slash_refused = [&](const std::string& home) {
    return fmt::format("running as root, but the home folder {} is not safe for root to write into: it is the "
                       "system's root folder, where the extensions folder is the one CEP loads for every user of "
                       "the machine{}",
                       home, not_safe);
  };
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases{
      {safe, std::nullopt},
      {"/", slash_refused("/")},
      {to_slash, slash_refused(to_slash.string())},
      {"/tmp/..", slash_refused("/tmp/..")},
      {wide,
       fmt::format("running as root, but the home folder {0} is not safe for root to write into: {0} can be "
                   "changed by users other than root{1}",
                   wide.string(), not_safe)},
      {wide / "missing",
       fmt::format("running as root, but the home folder {}/missing is not safe for root to write into: {} can be "
                   "changed by users other than root{}",
                   wide.string(), wide.string(), not_safe)},
      {safe / "missing",
       fmt::format("running as root, but the home folder {0}/missing is not safe for root to write into: "
                   "{0}/missing: No such file or directory{1}",
                   safe.string(), not_safe)},
      {theirs,
       fmt::format("running as root, but the home folder {} belongs to user id {}: root would write into that "
                   "user's files. Name the user with --user NAME, or run with root's own home folder",
                   theirs.string(), testing::kUnprivilegedId)},
  };
  for (const auto& [home, reason] : cases) {
    const auto refused = act_for_in_child(std::nullopt, {{"HOME", home.string()}});
    EXPECT_EQ(refused ? std::optional(refused->reason) : std::nullopt, reason) << home;
    if (refused) {
      EXPECT_FALSE(refused->usage) << home;
    }
  }
}

// An account whose home folder is the system's root folder (system
// accounts often have one) is refused as root's own HOME=/ is, before the
// tool becomes it.
TEST(CliIdentity, AUserWhoseHomeIsTheRootFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  std::optional<std::string> name;
  ::setpwent();
  for (const passwd* entry = ::getpwent(); entry != nullptr && !name; entry = ::getpwent())
    if (entry->pw_uid != 0 && entry->pw_dir != nullptr && std::string_view(entry->pw_dir) == "/") name = entry->pw_name;
  ::endpwent();
  if (!name) GTEST_SKIP() << "this system has no account whose home folder is /";
  const auto refused = act_for_in_child(*name, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, fmt::format("the home folder / of the user {} is not safe to write into: it is the "
                                         "system's root folder, where the extensions folder is the one CEP loads for "
                                         "every user of the machine",
                                         *name));
  EXPECT_FALSE(refused->usage);
}

// Root's own runs: nothing the environment names steers where root writes,
// and nothing it makes can be changed by others, whatever umask it came with.
TEST(CliIdentity, RootActingForItselfForgetsTheStartersFoldersAndMakesNothingOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own runs need root";
  testing::TempDir dir;
  const fs::path home = fs::canonical(dir.path()) / "home";
  fs::create_directory(home);
  ::chmod(home.c_str(), 0755);
  const auto own_temp = platform::user_temp_dir();

  struct Case {
    mode_t started_with;
    mode_t acting_with;
  };
  for (const Case c : {Case{0000, 0022}, Case{0002, 0022}, Case{0027, 0027}, Case{0077, 0077}}) {
    const std::string kept = testing::in_child_with_environment(
        starters_folders(dir.path() / "elsewhere", {{"HOME", home.string()}}), [&] {
          ::umask(c.started_with);
          if (act_for(std::nullopt)) return std::string("refused");
          std::string text;
          for (const auto& name : kStartersFolders)
            if (name != "TMPDIR" && env(name.c_str())) text += name + " kept\n";
          return text + fmt::format("TMPDIR={}\nHOME={}\numask {:03o}", env("TMPDIR").value_or("(unset)"),
                                    env("HOME").value_or("(unset)"), ::umask(0));
        });
    EXPECT_EQ(kept, fmt::format("TMPDIR={}\nHOME={}\numask {:03o}", own_temp ? own_temp->string() : "(unset)",
                                home.string(), c.acting_with))
        << "started with umask " << fmt::format("{:03o}", c.started_with);
  }
}

// The reproduction: a program the tool started for the user shared root's
// terminal (the user could push input into it) and its environment.
TEST(CliIdentity, TheProgramsRunForAUserGetNothingOfRootsAndMakeNothingOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  const auto nobody = platform::find_account("nobody");
  if (!nobody) GTEST_SKIP() << "this system has no account named nobody";
  testing::TempDir folder;  // the probe, and what it and the tool make as the user
  ::chmod(folder.path().c_str(), 0777);
  testing::write_probe(folder.path() / "probe");
  const fs::path made = folder.path() / "made-by-the-tool";

  // Started by root with a terminal, an open umask, root's folders and a
  // secret in its environment, and the probe on its PATH.
  const std::string outcome = testing::in_child_with_environment(
      starters_folders("/root", {{"API_TOKEN", "secret"},
                                 {"LANG", "C.UTF-8"},
                                 {"PATH", folder.path().string() + ":" + env("PATH").value_or("/usr/bin:/bin")}}),
      [&] {
        if (!testing::take_a_terminal()) return std::string("no terminal");
        ::umask(0);
        if (act_for("nobody")) return std::string("refused");
        if (!platform::run_tool(testing::build_tools(), "probe", {"for-the-user"}))
          return std::string("probe not started");
        std::ofstream(made) << "made";
        return std::string("done");
      });
  ASSERT_EQ(outcome, "done");

  const auto record = testing::read_probe_record(folder.path(), "for-the-user");
  ASSERT_TRUE(record);
  const std::map<std::string, std::string> seen{
      {"fd0", "/dev/null"}, {"fd1", "/dev/null"}, {"fd2", "/dev/null"}, {"leader", "yes"},
      {"terminal", "none"}, {"tty_nr", "0"},      {"umask", "0022"},
  };
  EXPECT_EQ(record->seen, seen);
  std::vector<std::string> allowed{"HOME=" + nobody->home.string(), "LANG=C.UTF-8", "LOGNAME=nobody",
                                   "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "USER=nobody"};
  EXPECT_THAT(record->environment, ::testing::ElementsAreArray(allowed));
  EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
}

}  // namespace
}  // namespace foldmix::cli
