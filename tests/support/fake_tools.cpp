/*
 * Writes each fake tool as a shell script that shares its folder with the test: the script appends
 * its arguments to a .calls file and reads its exit code from .exit files. Those are read at each
 * call, so a test can change the code between calls.
 */
#include "support/fake_tools.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace foldmix::testing {
namespace fs = std::filesystem;
namespace {

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

}  // namespace

FakeTools::FakeTools() = default;

void FakeTools::add(const std::string& name) {
  // Arguments are separated by the unit separator, calls by line ends. Only
  // shell built-ins are used, so the tool works whatever PATH it gets.
  const std::string script =
      "#!/bin/sh\n"
      "dir=${0%/*}\n"
      "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$dir/" + name + ".calls\"\n"
      "code=0\n"
      "[ -f \"$dir/" + name + ".exit\" ] && read -r code < \"$dir/" + name + ".exit\"\n"
      "[ -f \"$dir/" + name + ".exit.$2\" ] && read -r code < \"$dir/" + name + ".exit.$2\"\n"
      "[ \"$code\" = signal ] && kill -KILL $$\n"
      "exit \"$code\"\n";
  write_file(dir() / name, script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void FakeTools::add_unstartable(const std::string& name) {
  // The file has its execute bit, but its interpreter does not exist, so starting it fails.
  write_file(dir() / name, "#!/nonexistent/interpreter\n", fs::perms::owner_all);
}

void FakeTools::exit_with(const std::string& name, const std::string& code) {
  // Written without a line end: read then reports failure but still sets the variable, and the
  // script carries on.
  write_file(dir() / (name + ".exit"), code, fs::perms::owner_read | fs::perms::owner_write);
}

void FakeTools::exit_with_for(const std::string& name, const std::string& arg2, const std::string& code) {
  // The script reads this file after the general one, so its code wins for a matching second
  // argument.
  write_file(dir() / (name + ".exit." + arg2), code, fs::perms::owner_read | fs::perms::owner_write);
}

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  // A tool that was never called has no such file; the loop then ends at once and the list is
  // empty.
  std::ifstream in(dir() / (name + ".calls"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    std::istringstream fields(line);
    // A separator follows each argument, so "a", "" is stored as a and two separators and comes
    // back as two arguments; a call without arguments gives an empty list.
    for (std::string arg; std::getline(fields, arg, '\037');) args.push_back(arg);
    out.push_back(std::move(args));
  }
  return out;
}

}  // namespace foldmix::testing
