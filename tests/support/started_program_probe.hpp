#pragma once

// A program that writes down what it was started with (where its standard
// streams lead, its session and terminal, its umask, its environment), and
// a pseudo-terminal for a test's child process to run in, so that what a
// started program does not get from its starter shows.

#include "support/file_text.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace foldmix::testing {

struct ProbeRecord {
  std::map<std::string, std::string> seen;  // fd0, fd1, fd2 (link targets), leader, tty_nr, terminal, umask
  std::vector<std::string> environment;     // "NAME=value", sorted
};

// Writes the probe, a shell script, to `path`. Started with one argument
// TAG, it writes its record to TAG.seen beside itself (whole, by a rename).
// It needs only /bin/sh and the system's readlink, tr and mv.
inline void write_probe(const std::filesystem::path& path) {
  std::ofstream(path, std::ios::trunc) <<
      "#!/bin/sh\n"
      "record=\"${0%/*}/$1.seen\"\n"
      "fd0=$(readlink /proc/$$/fd/0) fd1=$(readlink /proc/$$/fd/1) fd2=$(readlink /proc/$$/fd/2)\n"
      // pid (comm) state ppid pgrp session tty_nr ...
      "read -r stat < /proc/$$/stat\n"
      "set -- $stat\n"
      "leader=no; [ \"$6\" = \"$$\" ] && leader=yes\n"
      "terminal=none; (exec 3</dev/tty) 2>/dev/null && terminal=reachable\n"
      "{\n"
      "  printf 'fd0=%s\\nfd1=%s\\nfd2=%s\\n' \"$fd0\" \"$fd1\" \"$fd2\"\n"
      "  printf 'leader=%s\\ntty_nr=%s\\nterminal=%s\\numask=%s\\n' \"$leader\" \"$7\" \"$terminal\" \"$(umask)\"\n"
      "  echo --environment--\n"
      "  tr '\\0' '\\n' < /proc/$$/environ\n"
      "} > \"$record.part\" && mv \"$record.part\" \"$record\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

// The record the probe beside `folder` wrote for `tag`; nothing when there is none.
inline std::optional<ProbeRecord> read_probe_record(const std::filesystem::path& folder, const std::string& tag) {
  const auto file = folder / (tag + ".seen");
  if (!std::filesystem::exists(file)) return std::nullopt;
  ProbeRecord record;
  std::istringstream lines(file_text(file));
  bool in_environment = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "--environment--") in_environment = true;
    else if (in_environment) record.environment.push_back(line);
    else if (auto equals = line.find('='); equals != std::string::npos)
      record.seen[line.substr(0, equals)] = line.substr(equals + 1);
  }
  std::ranges::sort(record.environment);
  return record;
}

// For a forked child only: makes it the leader of a new session whose
// controlling terminal is a new pseudo-terminal, its standard streams on
// that terminal. The terminal's other end stays open until the child ends.
// False when a step fails.
inline bool take_a_terminal() {
  if (::setsid() < 0) return false;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const char* name = ::ptsname(master);
  if (name == nullptr) return false;
  const int terminal = ::open(name, O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (::dup2(terminal, fd) < 0) return false;
  return true;
}

}  // namespace foldmix::testing
