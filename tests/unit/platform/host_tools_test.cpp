// Running the host's command-line tools: launch with `open`, against fake
// tools that record their arguments; the lookup, the home and environment a
// tool gets, and the descriptors it is started with.

#include "common/build_settings.hpp"
#include "installer/launch.hpp"
#include "logging/targets.hpp"
#include "platform/executable.hpp"
#include "platform/process.hpp"
#include "support/capture_logger.hpp"
#include "support/build_paths.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/child_process.hpp"
#include "support/started_program_probe.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace foldmix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

std::vector<std::string> lines_of(logging::Level level, std::string_view target) {
  std::vector<std::string> out;
  for (auto& record : testing::captured_log().take())
    if (record.level == level && record.target == target) out.push_back(record.message);
  return out;
}

class HostToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::captured_log().take(); }
  // The fakes first, then the system's folders (printf).
  platform::Tools tools() const { return tools_.tools(home_.path(), {"/usr/bin", "/bin"}); }

  testing::FakeTools tools_;
  testing::TempDir home_;
};

TEST_F(HostToolsTest, RunToolPassesArgumentsUnchangedAndReportsTheExit) {
  tools_.add("probe");
  auto ok = platform::run_tool(tools(), "probe", {"-a", "/Applications/Adobe Illustrator 2025/it's \"quoted\".app", ""});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->code, 0);
  EXPECT_THAT(tools_.calls("probe"),
              ElementsAre(Args{"-a", "/Applications/Adobe Illustrator 2025/it's \"quoted\".app", ""}));

  tools_.exit_with("probe", "3");
  EXPECT_EQ(platform::run_tool(tools(), "probe", {})->code, 3);
  tools_.exit_with("probe", "signal");
  auto killed = platform::run_tool(tools(), "probe", {});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->code.has_value());
  EXPECT_EQ(killed->code_or_minus_one(), -1);
}

TEST_F(HostToolsTest, RunToolFailsWhenTheToolCannotBeStarted) {
  EXPECT_EQ(platform::run_tool(tools(), "no-such-tool-here", {}).error(), "No such file or directory");
  tools_.add_unstartable("broken");
  EXPECT_EQ(platform::run_tool(tools(), "broken", {}).error(), "No such file or directory");
  EXPECT_FALSE(platform::find_tool(tools(), "../probe").has_value()) << "tool names are never paths";
}

TEST_F(HostToolsTest, RunToolCaptureReadsStandardOutput) {
  auto echoed = platform::run_tool_capture(tools(), "printf", {"%s-%s", "a", "b"});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->out, "a-b");
  EXPECT_TRUE(echoed->status.success());
  auto capped = platform::run_tool_capture(tools(), "printf", {"0123456789"}, 4);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out, "0123");
}

// Descriptors this process holds without close-on-exec, numbered from 10 up
// so that none takes the place of a closed standard stream.
class DescriptorsWithoutCloseOnExec {
 public:
  DescriptorsWithoutCloseOnExec() {
    const int file = ::open("/dev/null", O_RDONLY);
    fds_.push_back(::fcntl(file, F_DUPFD, 10));
    ::close(file);
    int pipe_fds[2];
    if (::pipe(pipe_fds) == 0) {
      for (const int fd : pipe_fds) {
        fds_.push_back(::fcntl(fd, F_DUPFD, 10));
        ::close(fd);
      }
    }
  }
  ~DescriptorsWithoutCloseOnExec() {
    for (const int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
};

std::set<int> numbers_in(const std::string& text) {
  std::set<int> numbers;
  std::istringstream lines(text);
  for (int n; lines >> n;) numbers.insert(n);
  return numbers;
}

bool open_here(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(HostToolsTest, AToolIsStartedWithTheStandardDescriptorsAlone) {
  fs::create_symlink(testing::list_fds_program(), tools_.dir() / "list-fds");
  const DescriptorsWithoutCloseOnExec held;
  ASSERT_EQ(held.fds().size(), 3u);
  for (const int fd : held.fds()) ASSERT_TRUE(open_here(fd));
  const fs::path listing = tools_.dir() / "listing";

  struct Case {
    std::string name;
    std::function<std::string()> run;  // the tool's listing
    std::set<int> routed;              // standard streams the call sets up itself
  };
  const Case cases[] = {
      {"run_tool",
       [&] {
         EXPECT_TRUE(platform::run_tool(tools(), "list-fds", {listing.string()}));
         return testing::file_text(listing);
       },
       {}},
      {"run_tool_capture",
       [&] {
         auto run = platform::run_tool_capture(tools(), "list-fds", {});
         EXPECT_TRUE(run);
         return run ? run->out : "";
       },
       {1, 2}},
      {"run_tool_capture_errors",
       [&] {
         EXPECT_TRUE(platform::run_tool_capture_errors(tools(), "list-fds", {listing.string()}, 1024));
         return testing::file_text(listing);
       },
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(listing);
    std::set<int> expected = c.routed;
    for (const int fd : {0, 1, 2})
      if (open_here(fd)) expected.insert(fd);
    EXPECT_EQ(numbers_in(c.run()), expected);
  }
}

TEST_F(HostToolsTest, RunToolCaptureErrorsReadsStandardError) {
  std::ofstream(tools_.dir() / "complain") << "#!/bin/sh\nprintf 'first\\nsecond' >&2\nexit 4\n";
  fs::permissions(tools_.dir() / "complain", fs::perms::owner_all);
  auto run = platform::run_tool_capture_errors(tools(), "complain", {}, 1024);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->errors, "first\nsecond");
  EXPECT_EQ(run->status.code, 4);
  auto capped = platform::run_tool_capture_errors(tools(), "complain", {}, 3);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->errors, "fir");
  EXPECT_EQ(platform::run_tool_capture_errors(tools(), "no-such-tool-here", {}, 1024).error(), "No such file or directory");
}

TEST(ToolFolders, OnlyTheAbsoluteEntriesOfAPathValueCount) {
  // A relative entry (the empty one included) would name a folder below
  // whatever the working folder happens to be.
  using Folders = std::vector<fs::path>;
  const std::pair<std::string, Folders> cases[] = {
      {"", {}},
      {"bin", {}},
      {"./bin", {}},
      {".", {}},
      {"..", {}},
      {":", {}},
      {"bin:", {}},
      {":bin", {}},
      {"bin::.", {}},
      {"bin:/opt/tools/bin", {"/opt/tools/bin"}},
      {"/usr/local/bin::/usr/bin:bin:/bin/", {"/usr/local/bin", "/usr/bin", "/bin/"}},
  };
  for (const auto& [path, folders] : cases) EXPECT_EQ(platform::absolute_path_entries(path), folders) << "PATH=" << path;
}

TEST(ToolFolders, TheStandInsBesideTheProgramComeFirstThenPath) {
  // This test program is in the build tree, so its stand-ins' folder is
  // beside it (an installed program's is in <prefix>/libexec).
  const auto self = platform::current_executable();
  ASSERT_TRUE(self);
  const fs::path stand_ins = self->parent_path() / build::kHelpersFolder;
  EXPECT_EQ(platform::tool_folders("/opt/tools/bin:bin:/usr/bin"),
            (std::vector<fs::path>{stand_ins, "/opt/tools/bin", "/usr/bin"}));
  // Without PATH, the system's usual folders.
  EXPECT_EQ(platform::tool_folders(std::nullopt), (std::vector<fs::path>{stand_ins, "/usr/bin", "/bin"}));
}

TEST(ToolFolders, TheEntryPointsReadThisProcesssPath) {
  // Its subject is the environment, so it changes PATH in a child alone.
  EXPECT_EQ(testing::run_in_child([] {
              ::setenv("PATH", "/opt/tools/bin:relative:/usr/bin", 1);
              if (platform::tool_folders_from_environment() != platform::tool_folders("/opt/tools/bin:relative:/usr/bin"))
                return 1;
              ::unsetenv("PATH");
              return platform::tool_folders_from_environment() == platform::tool_folders(std::nullopt) ? 0 : 2;
            }),
            0);
}

TEST_F(HostToolsTest, AToolIsFoundInTheFirstFolderThatHasIt) {
  testing::FakeTools later;
  tools_.add("probe");
  later.add("probe");
  later.add("only-later");
  const platform::Tools both{.folders = {tools_.dir(), later.dir()}, .home = home_.path()};
  EXPECT_EQ(platform::find_tool(both, "probe"), tools_.dir() / "probe");
  EXPECT_EQ(platform::find_tool(both, "only-later"), later.dir() / "only-later");
  ASSERT_TRUE(platform::run_tool(both, "probe", {"first"}));
  EXPECT_THAT(tools_.calls("probe"), ElementsAre(Args{"first"}));
  EXPECT_TRUE(later.calls("probe").empty());
  // No folder at all: nothing is found, whatever this process's PATH has.
  EXPECT_FALSE(platform::find_tool(platform::Tools{.folders = {}, .home = home_.path()}, "sh").has_value());
}

// The environment a started program had, as "NAME=value" entries; empty
// when it wrote no record.
std::vector<std::string> environment_seen(const fs::path& folder, const std::string& tag) {
  const auto record = testing::read_probe_record(folder, tag);
  return record ? record->environment : std::vector<std::string>{};
}

TEST_F(HostToolsTest, AToolGetsTheValuesHomeAndOtherwiseThisProcesssEnvironment) {
  testing::write_probe(tools_.dir() / "probe");
  std::vector<std::string> expected{"HOME=" + home_.path().string()};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("HOME=")) expected.emplace_back(*entry);
  std::ranges::sort(expected);

  ASSERT_TRUE(platform::run_tool(tools(), "probe", {"run_tool"}));
  ASSERT_TRUE(platform::run_tool_capture(tools(), "probe", {"run_tool_capture"}));
  ASSERT_TRUE(platform::run_tool_capture_errors(tools(), "probe", {"run_tool_capture_errors"}, 1024));
  for (const std::string tag : {"run_tool", "run_tool_capture", "run_tool_capture_errors"})
    EXPECT_EQ(environment_seen(tools_.dir(), tag), expected) << tag;
}

TEST_F(HostToolsTest, LaunchRunsOpenWithThePathAsOneArgument) {
  tools_.add("open");
  const std::string path = "/Applications/Adobe Illustrator 2025/Adobe \"Illustrator\".app";
  ASSERT_TRUE(installer::launch_illustrator(tools_.tools(home_.path()), path));
  EXPECT_THAT(tools_.calls("open"), ElementsAre(Args{"-a", path}));
  EXPECT_THAT(lines_of(logging::Level::Info, logging::targets::installer),
              ElementsAre("Launching Illustrator via open -a " + path, "Illustrator launched successfully"));
}

TEST_F(HostToolsTest, LaunchFailuresAreReturnedAndLogged) {
  struct Case {
    std::string exit;  // empty: no `open` at all
    std::string error;
  };
  const Case cases[] = {
      {"1", "open -a exited with status 1"},
      {"signal", "open -a exited with status -1"},
      {"", "Failed to launch Illustrator: No such file or directory"},
  };
  for (const auto& c : cases) {
    testing::FakeTools tools;
    if (!c.exit.empty()) {
      tools.add("open");
      tools.exit_with("open", c.exit);
    }
    testing::captured_log().take();
    // Only the fake folder is searched, so no other `open` can stand in.
    auto launched = installer::launch_illustrator(tools.tools(home_.path()), "/nowhere.app");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), c.error);
    EXPECT_THAT(lines_of(logging::Level::Error, logging::targets::installer), ElementsAre(c.error));
  }
}

// An `open` of the test's own: a shell script run with the fakes' folder
// alone as the tools' folders.
platform::Tools open_script(const testing::TempDir& folder, const std::string& body) {
  const fs::path script = folder.path() / "open";
  std::ofstream(script) << "#!/bin/sh\n" << body;
  fs::permissions(script, fs::perms::owner_all);
  return platform::Tools{.folders = {folder.path()}, .home = folder.path()};
}

// What `open` writes to its standard error is the reason in the failure,
// as one line, cut to a bound; also where a run for another user sends a
// tool's standard error nowhere.
TEST_F(HostToolsTest, LaunchFailuresCarryOpensOwnReason) {
  const testing::TempDir folder;
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"echo \"Unable to find application named '$2'\" >&2\nexit 1\n",
       "open -a exited with status 1: Unable to find application named '/nowhere.app'"},
      {"printf '  first\\n\\n second  \\n' >&2\nexit 2\n", "open -a exited with status 2: first second"},
      {"printf '\\n \\n' >&2\nexit 1\n", "open -a exited with status 1"},
      {"echo 'said something' >&2\nexit 0\n", ""},
  };
  for (const auto& c : cases) {
    const platform::Tools tools = open_script(folder, c.body);
    auto launched = installer::launch_illustrator(tools, "/nowhere.app");
    EXPECT_EQ(launched ? "" : launched.error(), c.error) << c.body;
    const std::string isolated = testing::in_child([&] {
      platform::isolate_children();
      auto run = installer::launch_illustrator(tools, "/nowhere.app");
      return run ? std::string() : run.error();
    });
    EXPECT_EQ(isolated, c.error) << "isolated: " << c.body;
  }

  const platform::Tools flood = open_script(folder, "head -c 1000000 /dev/zero | tr '\\0' 'x' >&2\nexit 1\n");
  auto launched = installer::launch_illustrator(flood, "/nowhere.app");
  ASSERT_FALSE(launched);
  EXPECT_THAT(launched.error(), ::testing::StartsWith("open -a exited with status 1: xxx"));
  EXPECT_LT(launched.error().size(), 4096u);
}

// The application `open` starts may keep the same standard error open (the
// Linux stand-in's does) for as long as it runs: the launch returns when
// `open` does.
TEST_F(HostToolsTest, LaunchDoesNotWaitForTheApplicationOpenLeftRunning) {
  const testing::TempDir folder;
  const fs::path pid_file = folder.path() / "application.pid";
  const platform::Tools tools =
      open_script(folder, "sleep 300 &\necho $! > '" + pid_file.string() + "'\necho 'started it' >&2\nexit 3\n");
  const std::string outcome = testing::in_child([&] {
    ::alarm(30);  // a launch that waits for the application ends here, as a failure
    auto launched = installer::launch_illustrator(tools, "/nowhere.app");
    return launched ? std::string("launched") : launched.error();
  });
  std::ifstream pid_in(pid_file);
  pid_t application = 0;
  if (pid_in >> application && application > 0) ::kill(application, SIGKILL);
  EXPECT_EQ(outcome, "open -a exited with status 3: started it");
}

}  // namespace
}  // namespace foldmix
