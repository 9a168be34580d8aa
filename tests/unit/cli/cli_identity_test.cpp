// Whom the command-line tool acts for when root runs it: what the account
// acted for inherits of root's environment, and the home folders root is
// refused.

#include "cli/identity.hpp"
#include "platform/temp_folder.hpp"
#include "platform/user_temp_dir.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// Each of them set to a folder of root's, for one scope.
std::vector<std::unique_ptr<testing::ScopedEnv>> set_starters_folders(const fs::path& folder) {
  std::vector<std::unique_ptr<testing::ScopedEnv>> set;
  for (const auto& name : kStartersFolders)
    set.push_back(std::make_unique<testing::ScopedEnv>(name, (folder / name).string()));
  return set;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(CliIdentity, TheAccountActedForGetsItsOwnHomeAndNoneOfTheStartersFolders) {
  testing::ScopedEnv home("HOME", "/root"), user("USER", "root"), logname("LOGNAME", "root");
  const auto starters = set_starters_folders("/root");
  const std::optional<std::string> path = env("PATH");

  describe_account_in_environment({.name = "alice", .uid = 1000, .gid = 1000, .home = "/Users/alice"});

  EXPECT_EQ(env("HOME"), "/Users/alice");
  EXPECT_EQ(env("USER"), "alice");
  EXPECT_EQ(env("LOGNAME"), "alice");
  EXPECT_EQ(env("PATH"), path) << "what names no account's folder stays";
  const auto own_temp = platform::user_temp_dir();
  EXPECT_EQ(env("TMPDIR"), own_temp ? std::optional(own_temp->string()) : std::nullopt);
  for (const auto& name : kStartersFolders) {
    if (name == "TMPDIR") continue;
    EXPECT_EQ(env(name.c_str()), std::nullopt) << name;
  }
  // Where the installer makes and sweeps its temporary folders.
  std::error_code ec;
  EXPECT_EQ(fs::temp_directory_path(ec), own_temp.value_or("/tmp"));
}

// The reproduction: with root's private TMPDIR, the user could not make the
// download's temporary folder.
TEST(CliIdentity, AUserActedForMakesItsTemporaryFoldersOutsideRootsPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  testing::TempDir roots_temp;  // mode 0700, root's
  const int status = testing::run_in_child([&] {
    const auto starters = set_starters_folders(roots_temp.path());
    if (act_for("nobody")) return 10;
    if (::geteuid() == 0 || ::getuid() == 0) return 11;
    auto temp = platform::TempFolder::create("foldmix-identity-");
    if (!temp) return 12;
    return temp->path().parent_path() == platform::user_temp_dir().value_or("/tmp") ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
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
  const std::string not_safe =
      ". Name the user with --user NAME, or run with a home folder that belongs to root and that no other user "
      "can write, nor any folder above it";
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases{
      {safe, std::nullopt},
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
    testing::ScopedEnv home_env("HOME", home.string());
    const auto refused = act_for(std::nullopt);
    EXPECT_EQ(refused ? std::optional(refused->reason) : std::nullopt, reason) << home;
    if (refused) {
      EXPECT_FALSE(refused->usage) << home;
    }
  }
}

}  // namespace
}  // namespace foldmix::cli
