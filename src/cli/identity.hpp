#pragma once

// Whom the tool acts for. Run by root (as device management runs its
// scripts) with --user NAME it becomes that user before it reads or writes
// anything, and the programs it starts get nothing of root's (terminal,
// standard streams, environment); run by root without it, it acts for root,
// but only in a home folder that only root can change, and no folder the
// environment names steers where it writes.

#include "platform/account.hpp"

#include <optional>
#include <string>

namespace foldmix::cli {

struct Refusal {
  std::string reason;
  // Shown in the usage-error form (with the pointer to --help).
  bool usage = false;
};

// Takes on the identity the tool is to act with: for `user`, that account's
// (and its home folder as HOME), with umask 022 and its children isolated
// (platform::isolate_children). Root acting for itself forgets the
// starter's folders too and adds 022 to its umask. Nothing when the tool
// may go on; otherwise why it must not run at all (exit status 2, nothing
// run or logged). Call before anything is logged or any thread is started.
std::optional<Refusal> act_for(const std::optional<std::string>& user);

// Makes the environment, which the operations and their child processes
// read, describe `account` alone: its home and names, its own temporary
// folder or the system's default, and nothing that names the folders,
// session or credentials of the account that started the tool. Call once
// the process acts for `account` (the user's temporary folder is asked of
// the system under the user's identity).
void describe_account_in_environment(const platform::Account& account);

}  // namespace foldmix::cli
