// The environment a program started for another account gets: the
// allow-list, whatever else the starter's environment holds.

#include "platform/child_environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace {

using ::testing::ElementsAreArray;

TEST(ChildEnvironment, KeepsTheAccountsNamesAndLocaleAndSetsTheSystemsPath) {
  const char* const starters[] = {
      "HOME=/Users/alice", "USER=alice", "LOGNAME=alice", "LANG=de_DE.UTF-8", "LC_TIME=C", "LC_ALL=C.UTF-8",
      // the starter's own: a PATH of its choosing, secrets, sockets, folders, loader settings
      "PATH=/root/bin:/usr/bin", "GITHUB_TOKEN=secret", "SSH_AUTH_SOCK=/tmp/agent", "TMPDIR=/root/tmp",
      "XDG_CONFIG_HOME=/root/.config", "LD_PRELOAD=/root/hook.so", "DYLD_INSERT_LIBRARIES=/root/hook.dylib",
      // names that only look like kept ones, a second HOME, an entry without a value
      "HOMEDIR=/root", "LC_=x", "LANGUAGE=de", "XLC_ALL=x", "HOME=/root", "NOEQUALS",
      nullptr};
  const std::vector<std::string> kept{"HOME=/Users/alice", "USER=alice",   "LOGNAME=alice",
                                      "LANG=de_DE.UTF-8",  "LC_TIME=C",    "LC_ALL=C.UTF-8"};

  struct Case {
    std::optional<std::filesystem::path> own_temp;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {std::nullopt, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}},
      {"/var/folders/xy/T/", {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/var/folders/xy/T/"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_THAT(allow_listed_environment(starters, c.own_temp), ElementsAreArray(expected))
        << c.own_temp.value_or("no own temporary folder");
  }
}

}  // namespace
}  // namespace foldmix::platform
