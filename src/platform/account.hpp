#pragma once

// Acting for another user account: a process started by root (as device
// management tools run their scripts) looks the account up and takes on its
// identity before it touches any file, so that whatever it makes belongs to
// that user and it can reach nothing the user cannot.
//
// macOS: the same POSIX calls do it there. initgroups fills the groups from
// Directory Services (a user in more than 16 groups still gets the full
// membership through the kernel's group resolver); the scripts of a
// management tool run as root outside the user's login session, so no
// launchctl bootstrap namespace is needed for file work.

#include "common/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace foldmix::platform {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;  // empty when the entry has none
};

// The account entry named `name` (getpwnam_r). Fails with "There is no user
// named NAME" or the operating system's description.
Result<Account> find_account(const std::string& name);

// The name of the account entry with the user id `uid`; nothing when there
// is none or it cannot be read.
std::optional<std::string> account_name(uid_t uid);

// Switches this process to `account` for good: its supplementary groups
// (initgroups), its group (setgid), its user (setuid), in that order, each
// checked; then makes sure that root's identity cannot be taken back. Call
// while the process runs as root and has started no thread. Fails with the
// step that failed and the operating system's description; the process must
// then not go on.
Result<void> become(const Account& account);

// The owner of `folder` (links followed); for a folder that does not exist,
// the owner of the nearest folder above it that does.
Result<uid_t> owner_of(const std::filesystem::path& folder);

}  // namespace foldmix::platform
