#include "cli/identity.hpp"

#include "common/text.hpp"
#include "platform/account.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

namespace foldmix::cli {
namespace {

// The environment the operations and their child processes read describes
// the account now acted for: its home, its names, and no configuration
// folder of the account that started the tool.
void describe_account_in_environment(const platform::Account& account) {
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

// Root writing into a folder another user owns would leave root's files
// among the user's (a home kept through `sudo -E`).
std::optional<Refusal> check_root_home() {
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;  // every operation fails with its own text
  auto owner = platform::owner_of(*home);
  if (!owner) return Refusal{fmt::format("cannot tell who owns the home folder: {}", owner.error())};
  if (*owner == 0) return std::nullopt;
  return Refusal{fmt::format("running as root, but the home folder {} belongs to user id {}: root would write "
                             "into that user's files. Name the user with --user NAME, or run with root's own "
                             "home folder",
                             path_text(*home), *owner)};
}

std::optional<Refusal> become_user(const std::string& name) {
  auto account = platform::find_account(name);
  if (!account) return Refusal{account.error()};
  if (account->home.empty()) return Refusal{fmt::format("the user {} has no home folder", name)};
  if (account->uid == 0) {
    describe_account_in_environment(*account);
    return check_root_home();
  }
  if (auto became = platform::become(*account); !became) return Refusal{became.error()};
  describe_account_in_environment(*account);
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> act_for(const std::optional<std::string>& user) {
  const bool root = ::geteuid() == 0;
  if (!root) {
    if (user) return Refusal{"`--user` is only for root: without it the tool acts for you", true};
    return std::nullopt;
  }
  return user ? become_user(*user) : check_root_home();
}

}  // namespace foldmix::cli
