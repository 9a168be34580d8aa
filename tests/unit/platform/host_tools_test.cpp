// Running the host's command-line tools: launch with `open`, against fake
// tools that record their arguments; the lookup, and the descriptors a tool
// is started with.

#include "installer/launch.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"
#include "support/capture_logger.hpp"
#include "support/build_paths.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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
  testing::FakeTools tools_;
};

TEST_F(HostToolsTest, RunToolPassesArgumentsUnchangedAndReportsTheExit) {
  tools_.add("probe");
  auto ok = platform::run_tool("probe", {"-a", "/Applications/Adobe Illustrator 2025/it's \"quoted\".app", ""});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->code, 0);
  EXPECT_THAT(tools_.calls("probe"),
              ElementsAre(Args{"-a", "/Applications/Adobe Illustrator 2025/it's \"quoted\".app", ""}));

  tools_.exit_with("probe", "3");
  EXPECT_EQ(platform::run_tool("probe", {})->code, 3);
  tools_.exit_with("probe", "signal");
  auto killed = platform::run_tool("probe", {});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->code.has_value());
  EXPECT_EQ(killed->code_or_minus_one(), -1);
}

TEST_F(HostToolsTest, RunToolFailsWhenTheToolCannotBeStarted) {
  EXPECT_EQ(platform::run_tool("no-such-tool-here", {}).error(), "No such file or directory");
  tools_.add_unstartable("broken");
  EXPECT_EQ(platform::run_tool("broken", {}).error(), "No such file or directory");
  EXPECT_FALSE(platform::find_tool("../probe").has_value()) << "tool names are never paths";
}

TEST_F(HostToolsTest, RunToolCaptureReadsStandardOutput) {
  auto echoed = platform::run_tool_capture("printf", {"%s-%s", "a", "b"});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->out, "a-b");
  EXPECT_TRUE(echoed->status.success());
  auto capped = platform::run_tool_capture("printf", {"0123456789"}, 4);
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
         EXPECT_TRUE(platform::run_tool("list-fds", {listing.string()}));
         return testing::file_text(listing);
       },
       {}},
      {"run_tool_capture",
       [&] {
         auto run = platform::run_tool_capture("list-fds", {});
         EXPECT_TRUE(run);
         return run ? run->out : "";
       },
       {1, 2}},
      {"run_tool_capture_errors",
       [&] {
         EXPECT_TRUE(platform::run_tool_capture_errors("list-fds", {listing.string()}, 1024));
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
  auto run = platform::run_tool_capture_errors("complain", {}, 1024);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->errors, "first\nsecond");
  EXPECT_EQ(run->status.code, 4);
  auto capped = platform::run_tool_capture_errors("complain", {}, 3);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->errors, "fir");
  EXPECT_EQ(platform::run_tool_capture_errors("no-such-tool-here", {}, 1024).error(), "No such file or directory");
}

// Changes the working folder for one scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path saved_;
};

TEST_F(HostToolsTest, RelativePathEntriesAreNeverSearched) {
  // The same tool in the working folder and in bin/ below it.
  for (const fs::path& folder : {tools_.dir(), tools_.dir() / "bin"}) {
    fs::create_directories(folder);
    std::ofstream(folder / "probe") << "#!/bin/sh\nexit 0\n";
    fs::permissions(folder / "probe", fs::perms::owner_all);
  }
  const WorkingFolder here(tools_.dir());
  for (const std::string path : {"bin", "./bin", ".", "..", "", ":", "bin:", ":bin", "bin::."}) {
    SCOPED_TRACE("PATH=" + path);
    const testing::ScopedEnv relative("PATH", path);
    EXPECT_FALSE(platform::find_tool("probe").has_value());
    EXPECT_EQ(platform::run_tool("probe", {}).error(), "No such file or directory");
    for (const auto& dir : platform::tool_search_dirs()) EXPECT_TRUE(dir.is_absolute()) << dir;
  }
  const testing::ScopedEnv mixed("PATH", "bin:" + (tools_.dir() / "bin").string());
  EXPECT_EQ(platform::find_tool("probe"), tools_.dir() / "bin" / "probe");
}

TEST_F(HostToolsTest, LaunchRunsOpenWithThePathAsOneArgument) {
  tools_.add("open");
  const std::string path = "/Applications/Adobe Illustrator 2025/Adobe \"Illustrator\".app";
  ASSERT_TRUE(installer::launch_illustrator(path));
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
    // Only the fake folder is searched, so a system `open` cannot stand in.
    testing::ScopedEnv only_fakes("PATH", tools.dir().string());
    if (!c.exit.empty()) {
      tools.add("open");
      tools.exit_with("open", c.exit);
    }
    testing::captured_log().take();
    auto launched = installer::launch_illustrator("/nowhere.app");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), c.error);
    EXPECT_THAT(lines_of(logging::Level::Error, logging::targets::installer), ElementsAre(c.error));
  }
}

}  // namespace
}  // namespace foldmix
