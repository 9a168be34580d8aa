#include "cli/identity.hpp"

#include "common/text.hpp"
#include "platform/home.hpp"
#include "platform/process.hpp"
#include "platform/root_only_folder.hpp"
#include "platform/user_temp_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace foldmix::cli {
namespace {

// What the account that started the tool leaves in the environment about
// its own folders, session and credentials. The account acted for has its
// own of each or none, and then gets the system's default.
constexpr const char* kStartersOwn[] = {
    // temporary folders (TMPDIR is set again where the system names the user's own)
    "TMPDIR", "TMP", "TEMP", "TEMPDIR",
    // the base folders of the XDG layout
    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
    // its login session: bus, display cookies, agents, keys, mailbox
    "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "ICEAUTHORITY", "SSH_AUTH_SOCK", "GNUPGHOME", "KRB5CCNAME", "MAIL",
    // macOS: a home folder for preferences other than HOME
    "CFFIXED_USER_HOME",
};

// Removes what kStartersOwn names, and names this process's own temporary
// folder where the system has one.
void forget_starters_folders() {
  for (const char* name : kStartersOwn) ::unsetenv(name);
  if (auto temp = platform::user_temp_dir()) ::setenv("TMPDIR", temp->c_str(), 1);
}

// What every file the tool makes may not allow: writing by anyone but its
// owner.
constexpr mode_t kNoWritingByOthers = S_IWGRP | S_IWOTH;

// Why the system's root folder is no home folder the tool writes into.
constexpr std::string_view kSystemRootFolder =
    "it is the system's root folder, where the extensions folder is the one CEP loads for every user of the machine";

bool is_system_root(const std::filesystem::path& home) {
  std::error_code ec;
  return std::filesystem::equivalent(home, "/", ec);
}

Refusal not_safe_for_root(const std::filesystem::path& home, const std::string& reason) {
  return Refusal{fmt::format("running as root, but the home folder {} is not safe for root to write into: {}. "
                             "Name the user with --user NAME, or run with a home folder that belongs to root "
                             "and that no other user can write, nor any folder above it",
                             path_text(home), reason)};
}

// Root writing into a folder another user owns would leave root's files
// among the user's (a home kept through `sudo -E`).
std::optional<Refusal> check_root_home() {
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;  // every operation fails with its own text
  auto owner = platform::owner_of(*home);
  if (!owner) return Refusal{fmt::format("cannot tell who owns the home folder: {}", owner.error())};
  if (*owner != 0)
    return Refusal{fmt::format("running as root, but the home folder {} belongs to user id {}: root would write "
                               "into that user's files. Name the user with --user NAME, or run with root's own "
                               "home folder",
                               path_text(*home), *owner)};
  // In the system's root folder, the per-user places are the machine's.
  if (is_system_root(*home)) return not_safe_for_root(*home, std::string(kSystemRootFolder));
  // Where another user can rename, plant or replace something, root would
  // write where that user points it.
  if (auto safe = platform::check_root_only_folder(*home); !safe) return not_safe_for_root(*home, safe.error());
  return std::nullopt;
}

// Root acting for itself: nothing the environment names steers where it
// writes, and what it makes in its home no other user can change, whatever
// umask it was started with (a stricter one is kept).
std::optional<Refusal> act_for_root() {
  forget_starters_folders();
  ::umask(::umask(0) | kNoWritingByOthers);
  return check_root_home();
}

std::optional<Refusal> become_user(const std::string& name) {
  auto account = platform::find_account(name);
  if (!account) return Refusal{account.error()};
  if (account->home.empty()) return Refusal{fmt::format("the user {} has no home folder", name)};
  if (account->uid == 0) {
    describe_account_in_environment(*account);
    return act_for_root();
  }
  // Asked while still root, who can see every folder on the way.
  if (is_system_root(account->home))
    return Refusal{fmt::format("the home folder {} of the user {} is not safe to write into: {}",
                               path_text(account->home), name, kSystemRootFolder)};
  if (auto became = platform::become(*account); !became) return Refusal{became.error()};
  describe_account_in_environment(*account);
  // The usual mask for the user's files, not whatever root's session had
  // (with 000 the extension and the log would be writable by every user).
  ::umask(kNoWritingByOthers);
  platform::isolate_children();
  return std::nullopt;
}

}  // namespace

void describe_account_in_environment(const platform::Account& account) {
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  forget_starters_folders();
}

std::optional<Refusal> act_for(const std::optional<std::string>& user) {
  const bool root = ::geteuid() == 0;
  if (!root) {
    if (user) return Refusal{"`--user` is only for root: without it the tool acts for you", true};
    return std::nullopt;
  }
  return user ? become_user(*user) : act_for_root();
}

}  // namespace foldmix::cli
