// What a program started after isolate_children gets of this process: no
// terminal, none of its standard streams, only the allowed environment.
// The test's child process runs in a pseudo-terminal of its own, so a
// program that got the terminal would show it.

#include "platform/process.hpp"
#include "platform/user_temp_dir.hpp"
#include "support/child_process.hpp"
#include "support/started_program_probe.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

constexpr const char* kPipe = "pipe:";
constexpr const char* kNull = "/dev/null";

// isolate_children holds for the rest of the process, and what it allows
// is taken from the environment: the programs are started from a child,
// whose environment is that of a process started by root for a user.
TEST(IsolatedChildren, GetNoTerminalNoSharedStreamAndOnlyTheAllowedEnvironment) {
  testing::TempDir folder;
  testing::write_probe(folder.path() / "probe");
  // The user's tools get the home the value names, whatever HOME says.
  const Tools tools{.folders = {folder.path()}, .home = "/home/given"};
  const testing::EnvironmentChanges starters{
      {"HOME", "/home/probed"}, {"USER", "probed"},      {"LOGNAME", "probed"},
      {"LANG", "C.UTF-8"},      {"LC_TIME", "C"},        {"API_TOKEN", "secret"},
      {"SSH_AUTH_SOCK", "/root/agent"}, {"TMPDIR", "/root/tmp"}};

  const std::string outcome = testing::in_child_with_environment(starters, [&]() -> std::string {
    if (!testing::take_a_terminal()) return "no terminal";
    if (!run_tool(tools, "probe", {"before"})) return "before: not started";
    isolate_children();
    if (!run_tool(tools, "probe", {"run_tool"})) return "run_tool: not started";
    if (!run_tool_capture(tools, "probe", {"run_tool_capture"})) return "run_tool_capture: not started";
    if (!run_tool_capture_errors(tools, "probe", {"run_tool_capture_errors"}, 1024))
      return "run_tool_capture_errors: not started";
    auto timed = run_program_capture(folder.path() / "probe", {"run_program_capture"}, 1024, std::chrono::minutes(1));
    if (!timed || timed->timed_out) return "run_program_capture: not run";
    return "done";
  });
  ASSERT_EQ(outcome, "done");

  // Before the call, a program shares the terminal and gets everything.
  const auto before = testing::read_probe_record(folder.path(), "before");
  ASSERT_TRUE(before);
  ASSERT_THAT(before->seen.at("fd0"), StartsWith("/dev/pts/")) << "the child runs in a terminal";
  ASSERT_NE(before->seen.at("tty_nr"), "0");
  ASSERT_EQ(before->seen.at("terminal"), "reachable");
  EXPECT_THAT(before->environment, Contains("API_TOKEN=secret"));
  EXPECT_THAT(before->environment, Contains("HOME=/home/given"));

  std::vector<std::string> allowed{"LANG=C.UTF-8", "LC_TIME=C", "LOGNAME=probed", "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                   "USER=probed"};
  if (auto own_temp = user_temp_dir()) allowed.push_back("TMPDIR=" + own_temp->string());

  // The allow-list with `home` as HOME.
  const auto with_home = [&](const std::string& home) {
    auto entries = allowed;
    entries.push_back("HOME=" + home);
    std::ranges::sort(entries);
    return entries;
  };
  struct Case {
    std::string tag;  // the call that started the probe
    std::string out;  // where its output and errors lead (a target, or the start of one)
    std::string err;
    std::string home;
  };
  const Case cases[] = {
      {"run_tool", kNull, kNull, "/home/given"},
      {"run_tool_capture", kPipe, kNull, "/home/given"},
      {"run_tool_capture_errors", kNull, kPipe, "/home/given"},
      // A program run as the file itself keeps the HOME of the allow-list.
      {"run_program_capture", kPipe, kNull, "/home/probed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto record = testing::read_probe_record(folder.path(), c.tag);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->seen.at("fd0"), kNull);
    EXPECT_THAT(record->seen.at("fd1"), StartsWith(c.out));
    EXPECT_THAT(record->seen.at("fd2"), StartsWith(c.err));
    EXPECT_EQ(record->seen.at("leader"), "yes") << "a session of its own";
    EXPECT_EQ(record->seen.at("tty_nr"), "0");
    EXPECT_EQ(record->seen.at("terminal"), "none");
    EXPECT_THAT(record->environment, ElementsAreArray(with_home(c.home)));
  }
}

}  // namespace
}  // namespace foldmix::platform
