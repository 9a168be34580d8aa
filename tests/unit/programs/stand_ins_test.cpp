// The Linux stand-ins for the macOS tools, run as the program runs them.

#include "debug_mode/csxs.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

namespace foldmix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

// This process's environment with HOME set to `home`, for a stand-in that
// finds the home folder through HOME itself.
std::vector<std::string> environment_with_home(const fs::path& home) {
  std::vector<std::string> entries{"HOME=" + home.string()};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("HOME=")) entries.emplace_back(*entry);
  return entries;
}

// Runs the stand-in to its end with `home` as its HOME; one still running
// after `deadline_seconds` (when not 0) is ended by SIGALRM (code -1).
Run run(const fs::path& home, const std::string& tool, std::vector<std::string> args, unsigned deadline_seconds = 0) {
  testing::TempDir capture;
  const fs::path out = capture.path() / "out", err = capture.path() / "err";
  const std::string program = (testing::stand_ins_dir() / tool).string();
  std::vector<std::string> environment = environment_with_home(home);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(deadline_seconds);  // kept across exec
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::file_text(out), testing::file_text(err)};
}

class StandInsTest : public ::testing::Test {
 protected:
  // The stand-in run with the sandbox as its HOME.
  foldmix::Run run(const std::string& tool, std::vector<std::string> args, unsigned deadline_seconds = 0) const {
    return foldmix::run(home_.path(), tool, std::move(args), deadline_seconds);
  }

  testing::SandboxHome home_;
};

TEST_F(StandInsTest, DefaultsWritesAndReadsStringPreferences) {
  EXPECT_EQ(run("defaults", {"write", "com.adobe.CSXS.11", "PlayerDebugMode", "1"}).code, 0);
  EXPECT_EQ(run("defaults", {"write", "com.adobe.CSXS.11", "Other", "-string", "x y"}).code, 0);
  auto read = run("defaults", {"read", "com.adobe.CSXS.11", "PlayerDebugMode"});
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.out, "1\n");
  EXPECT_EQ(run("defaults", {"read", "com.adobe.CSXS.11", "Other"}).out, "x y\n");
  EXPECT_EQ(run("defaults", {"write", "com.adobe.CSXS.11", "PlayerDebugMode", "0"}).code, 0);
  EXPECT_EQ(run("defaults", {"read", "com.adobe.CSXS.11", "PlayerDebugMode"}).out, "0\n");

  const fs::path file = home_.path() / "Library/Preferences/com.adobe.CSXS.11.plist";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(testing::file_text(file).starts_with("bplist00"));
}

// PlayerDebugMode as the program reads it with `tools`; "(failed)" when
// `defaults` could not be run.
std::optional<std::string> debug_mode_value(const platform::Tools& tools, const std::string& domain) {
  const auto value = debug_mode::read_debug_mode(tools, domain);
  return value ? *value : std::optional<std::string>("(failed)");
}

// The program runs `defaults` with the places' tools: the preferences are
// those of the places' home, not of whatever HOME this process has.
TEST_F(StandInsTest, DefaultsRunForAUserKeepsThePreferencesInThatUsersHome) {
  const std::string domain = "com.foldmix.stand-ins-test." + home_.path().filename().string();
  const auto tools = home_.places().tools();
  const auto written = debug_mode::write_debug_mode(tools, domain, "1");
  ASSERT_TRUE(written && *written) << (written ? "defaults failed" : written.error());
  EXPECT_EQ(debug_mode_value(tools, domain), "1");
  EXPECT_TRUE(fs::is_regular_file(home_.path() / "Library/Preferences" / (domain + ".plist")));
  if (const char* own_home = std::getenv("HOME"))
    EXPECT_FALSE(fs::exists(fs::path(own_home) / "Library/Preferences" / (domain + ".plist")));

  // Another home has preferences of its own.
  const testing::SandboxHome other;
  EXPECT_EQ(debug_mode_value(other.places().tools(), domain), std::nullopt);
  EXPECT_FALSE(fs::exists(other.path() / "Library/Preferences" / (domain + ".plist")));
}

// A fake first among the folders shadows the stand-in of the same name.
TEST_F(StandInsTest, AFolderBeforeTheStandInsShadowsThem) {
  const testing::TempDir fakes;
  std::ofstream(fakes.path() / "defaults") << "#!/bin/sh\necho 7\n";
  fs::permissions(fakes.path() / "defaults", fs::perms::owner_all);
  const auto shadowed = home_.places_with_tools({fakes.path(), testing::stand_ins_dir()}).tools();
  EXPECT_EQ(debug_mode_value(shadowed, "com.adobe.CSXS.11"), "7");
  EXPECT_EQ(debug_mode_value(home_.places().tools(), "com.adobe.CSXS.11"), std::nullopt)
      << "the stand-in has no such key in a new home";
}

TEST_F(StandInsTest, DefaultsReportsMissingKeysAndRefusesPathsAsDomains) {
  auto missing = run("defaults", {"read", "com.adobe.CSXS.9", "PlayerDebugMode"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("The domain/default pair of (com.adobe.CSXS.9, PlayerDebugMode) does not exist"));

  for (const char* domain : {"../escape", "/tmp/x", ".hidden", ""}) {
    auto refused = run("defaults", {"write", domain, "k", "v"});
    EXPECT_EQ(refused.code, 1) << domain;
  }
  EXPECT_FALSE(fs::exists(home_.path() / "Library/escape.plist"));
  EXPECT_EQ(run("defaults", {"delete", "com.adobe.CSXS.9"}).code, 1);
}

// A preferences file the user made a FIFO (or anything but a regular file)
// fails the call at once: waiting for a writer would hold up whoever ran it.
TEST_F(StandInsTest, DefaultsRefusesAPreferencesFileThatIsNotARegularFile) {
  const fs::path preferences = home_.path() / "Library/Preferences";
  fs::create_directories(preferences);
  const fs::path fifo = preferences / "com.adobe.CSXS.12.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = preferences / "com.adobe.CSXS.11.plist";
  fs::create_directory(folder);

  for (const auto& [domain, file] : {std::pair{"com.adobe.CSXS.12", fifo}, {"com.adobe.CSXS.11", folder}}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"read", domain, "PlayerDebugMode"},
                                                 {"write", domain, "PlayerDebugMode", "1"}}) {
      SCOPED_TRACE(args[0] + " " + domain);
      const auto refused = run("defaults", args, 30);
      EXPECT_EQ(refused.code, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "defaults: " + file.string() + ": not a regular file\n");
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the write left it in place";
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(StandInsTest, OpenStartsTheBundleExecutableDetached) {
  const fs::path bundle = home_.path() / "Applications/Adobe Illustrator 2025/Adobe Illustrator.app";
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      << "<key>CFBundleExecutable</key><string>Adobe Illustrator</string></dict></plist>";
  const fs::path marker = home_.path() / "started";
  const fs::path executable = bundle / "Contents/MacOS/Adobe Illustrator";
  std::ofstream(executable) << "#!/bin/sh\necho \"$0\" > '" << marker.string() << "'\n";
  fs::permissions(executable, fs::perms::owner_all);

  auto opened = run("open", {"-a", bundle.string()});
  EXPECT_EQ(opened.code, 0) << opened.err;
  // The shell makes the file before it writes the line: wait for the line.
  for (int i = 0; i < 100 && !testing::file_text(marker).ends_with('\n'); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::file_text(marker), executable.string() + "\n");
}

// How the caller of `open` leaves its descriptors.
enum class Caller { leaks_a_descriptor, has_no_standard_input };

// Starts `open -a bundle` with its standard output in `output` and its
// descriptors as `caller` leaves them; returns its exit code.
int open_from(Caller caller, const fs::path& bundle, const fs::path& output) {
  const std::string program = (testing::stand_ins_dir() / "open").string();
  const std::string path = bundle.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    ::close(out);
    if (caller == Caller::leaks_a_descriptor) {
      // Open without close-on-exec, as a careless library would.
      if (::dup2(STDOUT_FILENO, 9) < 0) ::_exit(126);
    } else {
      ::close(STDIN_FILENO);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-a"), const_cast<char*>(path.c_str()),
                    nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StandInsTest, OpenGivesTheApplicationOnlyTheStandardStreams) {
  // The application lists the descriptors it was started with.
  const fs::path bundle = home_.path() / "Applications/Lister.app";
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      << "<key>CFBundleExecutable</key><string>Lister</string></dict></plist>";
  fs::create_symlink(testing::list_fds_program(), bundle / "Contents/MacOS/Lister");

  for (const Caller caller : {Caller::leaks_a_descriptor, Caller::has_no_standard_input}) {
    SCOPED_TRACE(caller == Caller::leaks_a_descriptor ? "a leaked descriptor" : "no standard input");
    const fs::path listing = home_.path() / "listing";
    ASSERT_EQ(open_from(caller, bundle, listing), 0);
    // The listing arrives in one write once the detached application ends.
    for (int i = 0; i < 200 && !testing::file_text(listing).ends_with('\n'); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::file_text(listing), "0\n1\n2\n");
    fs::remove(listing);
  }
}

TEST_F(StandInsTest, OpenRefusesWhatIsNoApplicationBundle) {
  const fs::path not_bundle = home_.path() / "Plain Folder";
  fs::create_directories(not_bundle);
  // A bundle whose Info.plist is a FIFO, which must not be waited on.
  const fs::path fifo_bundle = home_.path() / "Waiting.app";
  fs::create_directories(fifo_bundle / "Contents");
  ASSERT_EQ(::mkfifo((fifo_bundle / "Contents/Info.plist").c_str(), 0600), 0);
  for (const std::string& path :
       {not_bundle.string(), (home_.path() / "missing.app").string(), fifo_bundle.string()}) {
    auto refused = run("open", {"-a", path}, 30);
    EXPECT_EQ(refused.code, 1) << path;
    EXPECT_EQ(refused.err, "Unable to find application named '" + path + "'\n");
  }
  EXPECT_EQ(run("open", {"/some/file"}).code, 1);
}

TEST_F(StandInsTest, SwVersPrintsTheProductVersion) {
  auto version = run("sw_vers", {"-productVersion"});
  EXPECT_EQ(version.code, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("[^\n]+\n"));
  EXPECT_EQ(run("sw_vers", {"-buildVersion"}).code, 1);
}

}  // namespace
}  // namespace foldmix
