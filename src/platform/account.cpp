/*
 * Reads the system's user database, switches the whole process to one of its accounts, and finds
 * who owns a path. An Account filled by find_account carries the name and ids that become needs.
 * The lookups keep no state between calls, but become changes the process itself, and a failure
 * part-way does not undo the steps already taken.
 */
#include "platform/account.hpp"

#include "common/unique_fd.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <vector>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

// Account entries can be larger than sysconf suggests (long group or
// gecos fields from a directory service): the buffer grows until it fits.
constexpr std::size_t kMaxEntryBuffer = 1 << 20;

Error step_failed(std::string_view step, int error) {
  return fail(fmt::format("Could not take on the user's identity: {} failed: {}", step, os_error(error)));
}

}  // namespace

Result<Account> find_account(const std::string& name) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // getpwnam_r returns its error instead of setting errno. From 16384 bytes the buffer doubles up
  // to 1 MiB; ERANGE at that size ends the loop and is reported as a failure.
  while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kMaxEntryBuffer)
    buffer.resize(buffer.size() * 2);
  if (rc != 0) return fail(fmt::format("Could not look up the user {}: {}", name, os_error(rc)));
  if (found == nullptr) return fail(fmt::format("There is no user named {}", name));
  // The entry's strings point into `buffer`, so they are copied before it goes away.
  Account account{.name = found->pw_name, .uid = found->pw_uid, .gid = found->pw_gid};
  if (found->pw_dir != nullptr) account.home = found->pw_dir;
  return account;
}

std::optional<std::string> account_name(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < kMaxEntryBuffer)
    buffer.resize(buffer.size() * 2);
  // A failed lookup also leaves `found` null, so errors and unknown ids both give nothing.
  if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

Result<void> become(const Account& account) {
  // Groups come before the user because setting them takes root's rights, which setuid gives up.
  if (::initgroups(account.name.c_str(), account.gid) != 0) return step_failed("initgroups", errno);
  if (::setgid(account.gid) != 0) return step_failed("setgid", errno);
  if (::setuid(account.uid) != 0) return step_failed("setuid", errno);
  const bool switched = ::getuid() == account.uid && ::geteuid() == account.uid && ::getgid() == account.gid &&
                        ::getegid() == account.gid;
  if (!switched) return fail("Could not take on the user's identity: the process still runs as another user");
  // An unprivileged process cannot set these; if it can, root's rights remain.
  if (account.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
    return fail("Could not take on the user's identity: root's rights could be taken back");
  // Skipped for an account whose own group is 0, where setgid(0) succeeds rightfully.
  if (account.gid != 0 && account.uid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0))
    return fail("Could not take on the user's identity: root's group could be taken back");
  return {};
}

Result<uid_t> owner_of(const fs::path& folder) {
  fs::path probe = folder;
  while (true) {
    struct stat info {};
    if (::stat(probe.c_str(), &info) == 0) return info.st_uid;
    // Only a missing path moves the search up: with /a/b absent, /a is tried, then /. Other
    // errors, such as denied access, end it.
    if (errno != ENOENT || !probe.has_relative_path()) return fail(fmt::format("{}: {}", probe.string(), os_error(errno)));
    probe = probe.parent_path();
  }
}

}  // namespace foldmix::platform
