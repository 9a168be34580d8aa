// The installer log: line format, level filter, rotation at start-up, the
// page's write_log levels, and logging without a home folder. Anything that
// touches the process-wide logger runs in a forked child.

#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/home.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace foldmix::logging {
namespace {

namespace fs = std::filesystem;
using foldmix::testing::in_child_with_environment;
using foldmix::testing::run_in_child;
using foldmix::testing::TempDir;

// The first tests call the formatter, the level mapping and the rotation directly, with a time of
// their own or files in a temporary folder. The later ones follow the whole path: init fixes the
// log's location and rotates a file that is too large, then info, debug, log and write_log append
// records to it. Since init works once per process, each such run has its own child, and the
// parent reads the log file after the child has ended. Files of an exact size, made by the helper
// below, put the log right at the rotation limit or one byte above it.
void write_bytes(const fs::path& path, std::uintmax_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

// timegm reads the fields as UTC whatever TZ says, where mktime would apply the local zone. Years
// count from 1900 and months from 0, so March 2025 is stored as 125 and 2. The milliseconds are
// added afterwards because a time_t from these fields holds whole seconds.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second,
                                          int millis) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&fields)) + std::chrono::milliseconds(millis);
}

// Lines carry the local time: the cases run in UTC (the test runner's TZ),
// one of them in a child with a time zone of its own.
TEST(LogLine, FormatsEachLevelAsOneLine) {
  struct Case {
    Level level;
    std::string_view target;
    std::string_view message;
    int millis;
    std::string expected;
  };
  // The milliseconds are padded to three digits: 5 gives .005 and 0 gives .000. A line break
  // inside a message is kept as it is, so the last record covers two lines and the second has no
  // prefix.
  const Case cases[] = {
      {Level::Info, targets::commands, "[frontend] State: INSTALLED", 417,
       "[2025-03-04 09:15:02.417] [INFO] foldmix_plugin_installer::commands: [frontend] State: INSTALLED\n"},
      {Level::Error, targets::installer, "boom", 5, "[2025-03-04 09:15:02.005] [ERROR] foldmix_plugin_installer::installer: boom\n"},
      {Level::Warn, targets::app, "w", 0, "[2025-03-04 09:15:02.000] [WARN] foldmix_plugin_installer: w\n"},
      {Level::Debug, targets::api, "d", 999, "[2025-03-04 09:15:02.999] [DEBUG] foldmix_plugin_installer::api: d\n"},
      {Level::Info, targets::commands, "two\nlines", 1,
       "[2025-03-04 09:15:02.001] [INFO] foldmix_plugin_installer::commands: two\nlines\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line({c.level, c.target, c.message}, utc(2025, 3, 4, 9, 15, 2, c.millis)), c.expected);
  }
}

TEST(LogLine, UsesLocalWallClockTime) {
  // TZ applies to the whole process, so it is set in a child and the formatted line is passed
  // back. POSIX zone offsets have the opposite sign: CET-1 is one hour ahead of UTC. 23:30 on 31
  // December therefore becomes 00:30 on 1 January, and the day, month and year all have to roll
  // over.
  const std::string line = in_child_with_environment(
      {{"TZ", "CET-1"}}, [] { return format_line({Level::Info, targets::app, "x"}, utc(2025, 12, 31, 23, 30, 0, 0)); });
  EXPECT_EQ(line, "[2026-01-01 00:30:00.000] [INFO] foldmix_plugin_installer: x\n");
}

TEST(FileLogger, AcceptsDebugAndAboveButNotTrace) {
  FileLogger sink;
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug}) EXPECT_TRUE(sink.enabled(level));
  EXPECT_FALSE(sink.enabled(Level::Trace));
}

// Whatever is not one of the exact words falls back to Info: capitals, a leading space, the empty
// string. "trace" does so too, and such a message is therefore written, whereas a record at Trace
// level would be filtered out.
TEST(WriteLogLevels, MapsOnlyExactLowerCaseWords) {
  const std::pair<std::string_view, Level> cases[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"debug", Level::Debug}, {"info", Level::Info},
      {"WARN", Level::Info},   {"Warn", Level::Info},   {"ERROR", Level::Info},  {"", Level::Info},
      {" warn", Level::Info},  {"warning", Level::Info}, {"trace", Level::Info},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(page_level(text), level) << "level text '" << text << "'";
}

TEST(Rotation, RenamesOnlyFilesLargerThanTwoMebibytes) {
  TempDir dir;
  const fs::path current = dir.path() / "installer.log";
  const fs::path old = dir.path() / "installer.log.old";

  // Exactly at the limit the file stays where it is; rotation needs at least one byte more.
  write_bytes(current, kRotateAboveBytes, 'a');
  rotate_if_needed(current);
  EXPECT_EQ(fs::file_size(current), kRotateAboveBytes);
  EXPECT_FALSE(fs::exists(old));

  // The two generations differ in size, 10 bytes against the limit plus one, so the size at the
  // end tells which of them survived.
  write_bytes(old, 10, 'o');
  write_bytes(current, kRotateAboveBytes + 1, 'b');
  rotate_if_needed(current);
  // Rotation only renames. A new log comes into being with the next record, not here.
  EXPECT_FALSE(fs::exists(current));
  ASSERT_TRUE(fs::exists(old));
  EXPECT_EQ(fs::file_size(old), kRotateAboveBytes + 1) << "the older generation is replaced";
}

// Neither an empty log nor an .old file may appear when there is nothing to rotate.
TEST(Rotation, MissingFileIsLeftAlone) {
  TempDir dir;
  rotate_if_needed(dir.path() / "installer.log");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Runs a body in a child and hands back its exit status, 0 if it came to its end. An assertion
// that fails in the child would not reach the parent's results, so the bodies only log and the
// tests check the file afterwards.
class InstallerLogInChild : public ::testing::Test {
 protected:
  fs::path log_folder() const { return home_.path() / "Library/Logs/FoldmixPluginInstaller"; }
  fs::path log_file() const { return log_folder() / "installer.log"; }
  int run(const std::function<void()>& body) {
    return run_in_child([&] {
      body();
      return 0;
    });
  }

  TempDir home_;
};

TEST_F(InstallerLogInChild, InitCreatesFolderRotatesAndWritesDebugButNotTrace) {
  fs::create_directories(log_folder());
  // One byte over the limit, next to an older generation of 3 bytes: init has to move this file
  // over that one before the first record is written.
  write_bytes(log_file(), kRotateAboveBytes + 1, 'x');
  write_bytes(log_folder() / "installer.log.old", 3, 'o');

  ASSERT_EQ(run([this] {
              init(log_folder());
              info(targets::app, "started {}", 1);
              debug(targets::detection, "a debug line");
              log(Level::Trace, targets::detection, "a trace line");
              write_log("warn", "page says\nhello");
              write_log("WARN", "shouted");
            }),
            0);

  // The size shows that the old log was moved there whole, with none of the new records in it.
  EXPECT_EQ(fs::file_size(log_folder() / "installer.log.old"), kRotateAboveBytes + 1);
  const std::string text = testing::file_text(log_file());
  // The first line spells out the time format, the others accept anything between the brackets.
  // regex_match has to cover the entire text, so a trace line or leftover filler would make it
  // fail. The page's "warn" keeps its level, while "WARN" arrives as INFO.
  const std::regex expected(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] foldmix_plugin_installer: started 1
\[[^\]]+\] \[DEBUG\] foldmix_plugin_installer::detection: a debug line
\[[^\]]+\] \[WARN\] foldmix_plugin_installer::commands: \[frontend\] page says
hello
\[[^\]]+\] \[INFO\] foldmix_plugin_installer::commands: \[frontend\] shouted
)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(InstallerLogInChild, FileOfExactlyTwoMebibytesIsAppendedTo) {
  fs::create_directories(log_folder());
  write_bytes(log_file(), kRotateAboveBytes, 'x');
  ASSERT_EQ(run([this] {
              init(log_folder());
              info(targets::app, "appended");
            }),
            0);
  EXPECT_FALSE(fs::exists(log_folder() / "installer.log.old"));
  // Only the end is compared, since the filler has no line break and the new record follows
  // directly after it.
  EXPECT_THAT(testing::file_text(log_file()), ::testing::EndsWith("] [INFO] foldmix_plugin_installer: appended\n"));
  EXPECT_GT(fs::file_size(log_file()), kRotateAboveBytes);
}

TEST_F(InstallerLogInChild, RecordsAfterTheFolderIsRemovedAreLostUntilItIsBack) {
  ASSERT_EQ(run([this] {
              init(log_folder());
              info(targets::app, "first");
              // The log is removed while in use. The next record is dropped without an error and
              // without making the folder again; once the folder is back, logging resumes without
              // another init. That works only if the file is opened by its path again, because a
              // handle kept open would still write to the deleted file.
              fs::remove_all(log_folder());
              info(targets::app, "lost");
              fs::create_directories(log_folder());
              info(targets::app, "back");
            }),
            0);
  const std::string text = testing::file_text(log_file());
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("first")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("lost")));
  EXPECT_THAT(text, ::testing::EndsWith("] [INFO] foldmix_plugin_installer: back\n"));
}

TEST_F(InstallerLogInChild, PathIsFixedAtTheFirstInit) {
  TempDir other_home;
  ASSERT_EQ(run([&] {
              init(log_folder());
              // The second call must not move the log: the record still goes to the first folder,
              // and none appears in the other.
              init(other_home.path() / "Logs");
              info(targets::app, "still here");
            }),
            0);
  EXPECT_THAT(testing::file_text(log_file()), ::testing::HasSubstr("still here"));
  EXPECT_FALSE(fs::exists(other_home.path() / "Logs" / "installer.log"));
}

TEST_F(InstallerLogInChild, ALinkAtTheLogsNameIsNotFollowed) {
  TempDir elsewhere;
  const fs::path target = elsewhere.path() / "target";
  const fs::path missing = elsewhere.path() / "missing";
  std::ofstream(target) << "not a log\n";
  // Two kinds of link: one to an existing file, which must not be appended to, and a dangling one,
  // through which an ordinary open for writing would create the target.
  for (const fs::path& points_to : {target, missing}) {
    SCOPED_TRACE(points_to);
    // Each round starts from a fresh folder, as the link of the previous one is still in place and
    // would make create_symlink fail.
    fs::remove_all(log_folder());
    fs::create_directories(log_folder());
    fs::create_symlink(points_to, log_file());
    ASSERT_EQ(run([this] {
                init(log_folder());
                info(targets::app, "must not land anywhere");
                write_log("error", "nor this");
              }),
              0);
    EXPECT_TRUE(fs::is_symlink(log_file()));
    EXPECT_EQ(testing::file_text(target), "not a log\n");
    EXPECT_FALSE(fs::exists(missing)) << "a dangling link must not create its target";
  }
}

// Opening a FIFO for writing waits for a reader: a FIFO planted at the log's
// name must not hang whoever logs. Its records are dropped.
TEST_F(InstallerLogInChild, AFifoAtTheLogsNameDoesNotBlock) {
  fs::create_directories(log_folder());
  ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
  EXPECT_EQ(foldmix::testing::run_in_child_with_deadline(10, [this] {
              init(log_folder());
              info(targets::app, "dropped");
              write_log("error", "dropped too");
              return 0;
            }),
            0)
      << "the child was still blocked after 10 s";
  // The FIFO must also still be there, not replaced by a regular file.
  EXPECT_EQ(fs::symlink_status(log_file()).type(), fs::file_type::fifo);
}

TEST_F(InstallerLogInChild, LinesFromManyThreadsStayWhole) {
  // 8 threads with 250 records each make 2000 lines. The pattern below reads a single digit and
  // the letters a to h, so it has to be widened along with the thread count.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 250;
  ASSERT_EQ(run([this] {
              init(log_folder());
              std::vector<std::thread> threads;
              for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([t] {
                  // Each thread fills its lines with its own letter, 300 times: thread 2 writes
                  // 'c'. A piece of another thread's line would break the run of equal letters.
                  const std::string padding(300, static_cast<char>('a' + t));
                  for (int i = 0; i < kPerThread; ++i) info(targets::commands, "t{} n{} {}", t, i, padding);
                });
              // All threads have to finish before the child ends, or records would be missing from
              // the count.
              for (auto& thread : threads) thread.join();
            }),
            0);
  std::istringstream lines(testing::file_text(log_file()));
  // The back reference asks for the same letter 299 more times after the first, 300 in all.
  const std::regex whole(R"(\[[^\]]+\] \[INFO\] foldmix_plugin_installer::commands: t(\d) n\d+ ([a-h])\2{299})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << "mixed line: " << line.substr(0, 120);
    // Ties the head of the line to its tail: the number after t must belong to the letter of the
    // padding.
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
  // Whole lines are not enough; the count shows that none was lost or split in two.
  EXPECT_EQ(count, kThreads * kPerThread);
}

TEST(InstallerLogWithoutHome, LoggingIsOffAndNothingFails) {
  // Changing to an arbitrary user id takes root's rights, so for others the test is skipped
  // instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account entry";
  TempDir cwd;
  const int status = run_in_child([&] {
    // A child, for it becomes a user id with no account entry, and starts
    // without HOME as such a user would: there is no home folder.
    unsetenv("HOME");
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. The working directory is an empty folder, so that a log written to a relative path would
    // be found at the end. Each return code below names the step that failed.
    if (::chdir(cwd.path().c_str()) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0) return 10;
    // Checks the premise: if a home folder were found after all, the rest would prove nothing.
    if (platform::home_dir().has_value()) return 11;
    // What an entry point does then: no places, so no log folder.
    init(std::nullopt);
    if (log_file_path()) return 13;
    // With the level off, callers can skip their records before formatting them.
    if (max_level() != LevelFilter::Off) return 14;
    info(targets::app, "nowhere to go");
    write_log("error", "still fine");
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// What an entry point reads: HOME, set in a child's environment.
TEST(HomeFolder, EnvironmentFirstThenAccountEntry) {
  const auto home_in_child = [](std::string home) {
    return in_child_with_environment({{"HOME", std::move(home)}},
                                     [] { return platform::home_dir().value_or("(none)").string(); });
  };
  EXPECT_EQ(home_in_child("/some/where"), "/some/where");
  // The entry lies in static storage of this process. The lookup made by the child below has its
  // own copy and cannot overwrite it.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // An empty HOME counts as not set, so the folder comes from the account entry.
  EXPECT_EQ(home_in_child(""), account->pw_dir);
}

}  // namespace
}  // namespace foldmix::logging
