// The diagnostic archive, read back with Info-ZIP's unzip: entry order and
// names, Deflate on every entry, contents byte for byte, one entry time,
// names that never replace a file, the error texts, no half-written file
// left behind, and the collect_diagnostics command.

#include "commands/command_table.hpp"
#include "common/text.hpp"
#include "diagnostics/diagnostics.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/process.hpp"
#include "support/build_tools.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>

namespace foldmix::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using testing::write_file;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path());
  return found;
}

// 2025-03-04 09:20:11 UTC.
const Clock::time_point kNow = Clock::from_time_t(1741080011);
constexpr const char* kName = "foldmix.20250304_092011.zip";

// --- reading archives back with unzip --------------------------------------

struct ZipEntry {
  std::string name;
  std::string method;     // as zipinfo words it: "deflated", "none (stored)", ...
  std::string unix_time;  // the UT extra field's time, as zipinfo shows it in UTC
};

std::string run_unzip(const std::vector<std::string>& args, int* exit_code = nullptr) {
  auto run = platform::run_tool_capture(testing::build_tools(), "unzip", args, std::size_t{256} << 20);
  if (!run) {
    ADD_FAILURE() << "unzip could not be started: " << run.error();
    return {};
  }
  if (exit_code != nullptr) *exit_code = run->status.code_or_minus_one();
  return run->out;
}

std::string value_after(const std::string& block, const std::string& label) {
  const auto at = block.find(label);
  if (at == std::string::npos) return {};
  const auto start = block.find_first_not_of(' ', at + label.size());
  return block.substr(start, block.find('\n', start) - start);
}

// Every entry's name, in central directory order.
std::vector<std::string> entry_names(const fs::path& zip) {
  std::vector<std::string> names;
  std::istringstream lines(run_unzip({"-Z1", zip.string()}));
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// Every entry as zipinfo's detailed listing describes it, in central
// directory order.
std::vector<ZipEntry> zip_entries(const fs::path& zip) {
  const std::string listing = run_unzip({"-Z", "-v", zip.string()});
  const std::vector<std::string> names = entry_names(zip);
  std::vector<ZipEntry> entries;
  constexpr std::string_view kHeading = "Central directory entry #";
  const std::string time_label = "file last modified on (UT extra field modtime):";
  for (auto at = listing.find(kHeading); at != std::string::npos;) {
    const auto next = listing.find(kHeading, at + 1);
    const std::string block = listing.substr(at, next == std::string::npos ? next : next - at);
    ZipEntry entry;
    if (entries.size() < names.size()) entry.name = names[entries.size()];
    entry.method = value_after(block, "compression method:");
    // The UT time is shown twice, in local time and then in UTC.
    const auto local_time = block.find(time_label);
    if (local_time != std::string::npos) entry.unix_time = value_after(block.substr(local_time + 1), time_label);
    entries.push_back(entry);
    at = next;
  }
  EXPECT_EQ(entries.size(), names.size());
  return entries;
}

std::string entry_bytes(const fs::path& zip, const std::string& name) {
  int code = -1;
  std::string bytes = run_unzip({"-p", zip.string(), name}, &code);
  EXPECT_EQ(code, 0) << name;
  return bytes;
}

// unzip's own check: every entry decompresses and matches its CRC.
bool passes_unzip_test(const fs::path& zip) {
  int code = -1;
  run_unzip({"-t", "-q", zip.string()}, &code);
  return code == 0;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The names' times are local: the cases run in UTC (the test runner's
  // TZ), one of them in a child with a time zone of its own.
  void SetUp() override { fs::create_directories(desktop()); }

  fs::path desktop() const { return home_.path() / "Desktop"; }
  fs::path log_folder() const { return home_.places().log_folder(); }

  // Collects in a child process with the real file logger installed; its
  // exit status: 0 when collected, 77 when another logger was there first.
  int collect_with_file_logger(const fs::path& apps) {
    return testing::run_in_child([&] {
      if (!logging::set_logger(std::make_unique<logging::FileLogger>())) return 77;
      logging::init(home_.places().log_folder());
      return collect_and_package(home_.places(), desktop(), apps, kNow, testing::kProgramVersion) ? 0 : 11;
    });
  }
  fs::path csxs() const { return home_.places().csxs_logs(); }
  // What the program's entry point finds for the sandbox's user.
  commands::UserFolders folders() const { return {.places = home_.places(), .desktop = desktop()}; }

  testing::SandboxHome home_;
};

TEST_F(ArchiveTest, HoldsTheReportAndEveryLogByteForByte) {
  const std::string log = "[2025-03-04 09:20:10.902] [INFO] x: caf\xE9\n";  // not UTF-8: archived as it is
  const std::string old_log = random_bytes(3000, 1);
  const std::string big = random_bytes(3 * 1024 * 1024 + 123, 2);  // many read chunks
  write_file(log_folder() / "installer.log", log);
  write_file(log_folder() / "installer.log.old", old_log);
  write_file(csxs() / "CEPHtmlEngine12-ILST-29.2.1-com.foldmix.log", "engine\n");
  write_file(csxs() / "empty.log", "");
  write_file(csxs() / "big.log", big);
  write_file(csxs() / "sub/inner.log", "inside a subfolder");
  write_file(home_.path() / "elsewhere.log", "reached through a link");
  fs::create_symlink(home_.path() / "elsewhere.log", csxs() / "link.log");
  fs::create_symlink(csxs() / "sub", csxs() / "link-to-sub");
  fs::create_symlink(csxs() / "missing.log", csxs() / "dangling.log");
  ASSERT_EQ(::mkfifo((csxs() / "pipe.log").c_str(), 0600), 0);
  const std::map<std::string, std::string> csxs_contents = {
      {"CEPHtmlEngine12-ILST-29.2.1-com.foldmix.log", "engine\n"},
      {"empty.log", ""},
      {"big.log", big},
  };
  // CEP logs follow the folder's own listing order.
  std::vector<std::string> expected_names = {"diagnostic_report.txt", "installer_logs/installer.log",
                                             "installer_logs/installer.log.old"};
  for (const auto& entry : fs::directory_iterator(csxs()))
    if (csxs_contents.contains(entry.path().filename().string()))
      expected_names.push_back("csxs_logs/" + entry.path().filename().string());

  const std::string report = "=== report ===\nwith \xC3\xA9 in it\n";
  auto written = write_archive(home_.places(), desktop(), report, kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, desktop() / kName);

  EXPECT_TRUE(passes_unzip_test(*written));
  const auto entries = zip_entries(*written);
  EXPECT_THAT(entry_names(*written), ElementsAreArray(expected_names));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, "deflated") << entry.name;
    EXPECT_EQ(entry.unix_time, "2025 Mar 4 09:20:11 UTC") << entry.name;
  }
  EXPECT_EQ(entry_bytes(*written, "diagnostic_report.txt"), report);
  EXPECT_EQ(entry_bytes(*written, "installer_logs/installer.log"), log);
  EXPECT_EQ(entry_bytes(*written, "installer_logs/installer.log.old"), old_log);
  for (const auto& [name, bytes] : csxs_contents) EXPECT_EQ(entry_bytes(*written, "csxs_logs/" + name), bytes) << name;
  EXPECT_THAT(files_in(desktop()), ElementsAre(*written));
}

TEST_F(ArchiveTest, MissingLogsAreLeftOut) {
  struct Case {
    std::string name;
    bool current_log, old_log, csxs_folder;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"no older generation", true, false, true,
       {"diagnostic_report.txt", "installer_logs/installer.log", "csxs_logs/a.log"}},
      {"no CEP log folder", true, true, false,
       {"diagnostic_report.txt", "installer_logs/installer.log", "installer_logs/installer.log.old"}},
      {"only the older generation", false, true, false, {"diagnostic_report.txt", "installer_logs/installer.log.old"}},
      {"nothing but the report", false, false, false, {"diagnostic_report.txt"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_.path() / "Library");
    for (const auto& old : files_in(desktop())) fs::remove(old);
    if (c.current_log) write_file(log_folder() / "installer.log", "current\n");
    if (c.old_log) write_file(log_folder() / "installer.log.old", "older\n");
    if (c.csxs_folder) write_file(csxs() / "a.log", "a\n");
    auto written = write_archive(home_.places(), desktop(), "report\n", kNow);
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    EXPECT_TRUE(passes_unzip_test(*written)) << c.name;
    EXPECT_THAT(entry_names(*written), ElementsAreArray(c.entries)) << c.name;
  }
}

TEST_F(ArchiveTest, LinksOutOfTheLogFoldersAreNotFollowed) {
  write_file(home_.path() / "private/key", "secret");
  write_file(home_.path() / "private/more.log", "also secret");
  write_file(home_.path() / "private/other-key", "secret too");
  write_file(csxs() / "real.log", "inside");
  fs::create_symlink(home_.path() / "private/key", csxs() / "key.log");
  fs::create_directory_symlink(home_.path() / "private", csxs() / "private");
  fs::create_hard_link(home_.path() / "private/key", csxs() / "x.log");
  write_file(log_folder() / "installer.log.old", "older\n");
  fs::create_symlink(home_.path() / "private/key", log_folder() / "installer.log");

  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_THAT(entry_names(*written),
              ElementsAre("diagnostic_report.txt", "installer_logs/installer.log.old", "csxs_logs/real.log"));

  // A hard link in place of a log of the installer's own.
  fs::remove(log_folder() / "installer.log.old");
  fs::create_hard_link(home_.path() / "private/other-key", log_folder() / "installer.log.old");
  written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_THAT(entry_names(*written), ElementsAre("diagnostic_report.txt", "csxs_logs/real.log"));
}

TEST_F(ArchiveTest, ALinkInPlaceOfTheCepLogFolderIsNotFollowed) {
  write_file(home_.path() / "private/secret.log", "secret");
  fs::create_directories(csxs().parent_path());
  fs::create_directory_symlink(home_.path() / "private", csxs());
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_THAT(entry_names(*written), ElementsAre("diagnostic_report.txt"));
}

TEST_F(ArchiveTest, IsReadableByItsOwnerAlone) {
  // Nothing masked, so the mode is the one the file was created with.
  const mode_t saved = ::umask(0);
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ::umask(saved);
  ASSERT_TRUE(written) << written.error();
  struct stat info {};
  ASSERT_EQ(::lstat(written->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ArchiveTest, EmptyCepLogFolderAddsNothing) {
  fs::create_directories(csxs() / "only-a-subfolder");
  write_file(csxs() / "only-a-subfolder/deep.log", "x");
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_THAT(entry_names(*written), ElementsAre("diagnostic_report.txt"));
}

TEST_F(ArchiveTest, NamesThatAreNotUtf8AreReplaced) {
  write_file(csxs() / "bad\xFFname.log", "x");
  write_file(csxs() / "caf\xC3\xA9.log", "y");
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  // Names are flagged as UTF-8, so unzip hands them over unchanged.
  auto names = entry_names(*written);
  std::sort(names.begin() + 1, names.end());
  EXPECT_THAT(names, ElementsAre("diagnostic_report.txt", "csxs_logs/bad\xEF\xBF\xBDname.log",
                                 "csxs_logs/caf\xC3\xA9.log"));
}

TEST_F(ArchiveTest, NameIsTheLocalTime) {
  const std::string names = testing::in_child_with_environment({{"TZ", "CET-1"}}, [] {
    return archive_name(Clock::from_time_t(1767223800)) + " " + archive_name(Clock::from_time_t(1741080011));
  });
  EXPECT_EQ(names, "foldmix.20260101_003000.zip foldmix.20250304_102011.zip");  // 23:30 and 09:20 UTC
}

TEST_F(ArchiveTest, ASecondCollectionInTheSameSecondGetsItsOwnFile) {
  auto first = write_archive(home_.places(), desktop(), "first report", kNow);
  ASSERT_TRUE(first) << first.error();
  const std::string first_bytes = testing::file_text(*first);
  auto second = write_archive(home_.places(), desktop(), "second report", kNow);
  ASSERT_TRUE(second) << second.error();
  auto third = write_archive(home_.places(), desktop(), "third report", kNow);
  ASSERT_TRUE(third) << third.error();

  EXPECT_EQ(*first, desktop() / kName);
  EXPECT_EQ(*second, desktop() / "foldmix.20250304_092011-2.zip");
  EXPECT_EQ(*third, desktop() / "foldmix.20250304_092011-3.zip");
  EXPECT_EQ(testing::file_text(*first), first_bytes);
  for (const auto& [path, report] :
       {std::pair{*first, "first report"}, {*second, "second report"}, {*third, "third report"}}) {
    EXPECT_TRUE(passes_unzip_test(path)) << path;
    EXPECT_EQ(entry_bytes(path, "diagnostic_report.txt"), report);
  }
}

TEST_F(ArchiveTest, ALinkInTheWayIsNeitherFollowedNorReplaced) {
  const fs::path target = home_.path() / "target.zip";
  fs::create_symlink(target, desktop() / kName);
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, desktop() / "foldmix.20250304_092011-2.zip");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(desktop() / kName));
}

TEST_F(ArchiveTest, GivesUpWhenEveryNameOfTheSecondIsTaken) {
  write_file(desktop() / kName, "taken");
  for (int n = 2; n <= 100; ++n)
    write_file(desktop() / ("foldmix.20250304_092011-" + std::to_string(n) + ".zip"), "taken");
  auto written = write_archive(home_.places(), desktop(), "r", kNow);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "Failed to create zip file: " + (desktop() / "foldmix.20250304_092011-100.zip").string() + ": File exists");
  EXPECT_EQ(files_in(desktop()).size(), 100u);
  EXPECT_EQ(testing::file_text(desktop() / kName), "taken");
}

TEST_F(ArchiveTest, MissingDesktopFailsAndCreatesNothing) {
  const fs::path gone = home_.path() / "Removed Desktop";
  auto written = write_archive(home_.places(), gone, "r", kNow);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create zip file: " + (gone / kName).string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ArchiveTest, AFileThatCannotBeOpenedIsLeftOut) {
  write_file(csxs() / "a.log", "a");
  write_file(csxs() / "locked.log", "secret");
  write_file(csxs() / "z.log", "z");
  fs::permissions(csxs() / "locked.log", fs::perms::none);
  const int status = testing::run_in_child([&] {
    // Root may read anything, so the collection runs as an ordinary user.
    if (!testing::drop_root_keeping(home_.path())) return 10;
    auto result = write_archive(home_.places(), desktop(), "r", kNow);
    return result ? 0 : 11;
  });
  ASSERT_EQ(status, 0);
  auto names = entry_names(desktop() / kName);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("csxs_logs/a.log", "csxs_logs/z.log", "diagnostic_report.txt"));
  EXPECT_TRUE(passes_unzip_test(desktop() / kName));
}

// A file size limit makes the writes fail after the archive was created;
// the half-written file must not stay on the Desktop.
TEST_F(ArchiveTest, AFailedCollectionRemovesItsFile) {
  struct Case {
    std::string report;
    rlim_t limit;
    std::string error;
  };
  const Case cases[] = {
      // Fills the writer's buffer, so the report's own write reaches the file.
      {random_bytes(256 * 1024, 3), 4096, "Failed to write report to zip: Write error: File too large"},
      // Small enough that nothing reaches the file before the end.
      {"small report", 100, "Failed to finalize zip: Write error: File too large"},
  };
  for (const auto& c : cases) {
    const fs::path result_file = home_.path() / "error.txt";
    const int status = testing::run_in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
      auto written = write_archive(home_.places(), desktop(), c.report, kNow);
      if (written) return 11;
      std::ofstream(result_file) << written.error();
      return 0;
    });
    ASSERT_EQ(status, 0) << c.error;
    EXPECT_EQ(testing::file_text(result_file), c.error);
    EXPECT_THAT(files_in(desktop()), IsEmpty()) << c.error;
  }
}

// --- the whole collection ---------------------------------------------------

std::vector<std::string> diagnostics_lines() {
  std::vector<std::string> lines;
  for (const auto& record : testing::captured_log().take())
    if (record.target == logging::targets::diagnostics)
      lines.push_back(std::string(logging::level_text(record.level)) + " " + record.message);
  return lines;
}

TEST_F(ArchiveTest, CollectionReturnsThePathAndLogsItsSteps) {
  testing::TempDir apps;
  testing::captured_log().take();
  auto path = collect_and_package(home_.places(), desktop(), apps.path(), kNow, testing::kProgramVersion);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (desktop() / kName).string());
  EXPECT_THAT(diagnostics_lines(), ElementsAre("INFO Collecting diagnostic information",
                                               "INFO Creating diagnostic zip at " + *path,
                                               "INFO Diagnostic zip created: " + *path));
  EXPECT_TRUE(passes_unzip_test(*path));
  EXPECT_EQ(entry_names(*path).front(), "diagnostic_report.txt");
  const std::string report = entry_bytes(*path, "diagnostic_report.txt");
  EXPECT_THAT(report, StartsWith("=== Foldmix Plugin Installer Diagnostic Report ===\n"));
  EXPECT_THAT(report, HasSubstr("\nTimestamp: 2025-03-04 09:20:11\n"));
}

// The report inside the archive names each log file the archive left out.
TEST_F(ArchiveTest, TheReportNamesWhatTheArchiveLeavesOut) {
  const fs::path key = home_.path() / ".ssh/id_rsa";
  write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write_file(log_folder() / "installer.log", "current\n");
  fs::create_hard_link(key, log_folder() / "installer.log.old");
  write_file(csxs() / "real.log", "inside");
  fs::create_hard_link(key, csxs() / "x.log");
  fs::create_symlink(key, csxs() / "key.log");
  std::string left_out = "  installer_logs/installer.log.old: a file with more than one hard link, which is not read\n";
  for (const auto& entry : fs::directory_iterator(csxs())) {
    const std::string name = entry.path().filename().string();
    if (name == "x.log") left_out += "  csxs_logs/x.log: a file with more than one hard link, which is not read\n";
    if (name == "key.log") left_out += "  csxs_logs/key.log: a symbolic link, which is not followed\n";
  }

  testing::TempDir apps;
  auto path = collect_and_package(home_.places(), desktop(), apps.path(), kNow, testing::kProgramVersion);
  ASSERT_TRUE(path) << path.error();
  EXPECT_THAT(entry_names(*path),
              ElementsAre("diagnostic_report.txt", "installer_logs/installer.log", "csxs_logs/real.log"));
  EXPECT_THAT(entry_bytes(*path, "diagnostic_report.txt"),
              ::testing::EndsWith("--- Installer Logs ---\ncurrent\n\n\n--- Left Out of the Archive ---\n" + left_out +
                                  "\n=== End of Report ===\n"));
  int code = -1;
  EXPECT_THAT(run_unzip({"-p", *path}, &code), Not(HasSubstr("PRIVATE KEY")));
}

TEST_F(ArchiveTest, PathTextReplacesInvalidUtf8) {
  const fs::path odd_desktop = home_.path() / "Desk\xFFtop";
  fs::create_directories(odd_desktop);
  testing::TempDir apps;
  auto path = collect_and_package(home_.places(), odd_desktop, apps.path(), kNow, testing::kProgramVersion);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, path_text(odd_desktop / kName));
  EXPECT_TRUE(fs::exists(odd_desktop / kName));
}

TEST_F(ArchiveTest, NoDesktopKnownFailsAfterGatheringAndWritesNothing) {
  testing::TempDir apps;
  testing::captured_log().take();
  auto path = collect_and_package(home_.places(), std::nullopt, apps.path(), kNow, testing::kProgramVersion);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Could not determine Desktop directory");
  EXPECT_THAT(diagnostics_lines(), ElementsAre("INFO Collecting diagnostic information"));
  EXPECT_THAT(files_in(desktop()), IsEmpty());
}

TEST_F(ArchiveTest, MissingDesktopFailsTheCollection) {
  fs::remove(desktop());
  testing::TempDir apps;
  auto path = collect_and_package(home_.places(), desktop(), apps.path(), kNow, testing::kProgramVersion);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(),
            "Failed to create zip file: " + (desktop() / kName).string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(desktop()));
}

// Root's Desktop that is not root's own: the archive goes to the folder
// used instead, and the log says why.
TEST_F(ArchiveTest, AFolderUsedInsteadOfTheDesktopIsLoggedWithItsReason) {
  const fs::path theirs = home_.path() / "theirs";
  const platform::DesktopFolder instead(home_.path(), "The Desktop folder " + theirs.string() + " is not root's own");
  testing::TempDir apps;
  testing::captured_log().take();
  auto path = collect_and_package(home_.places(), instead, apps.path(), kNow, testing::kProgramVersion);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (home_.path() / kName).string());
  EXPECT_THAT(diagnostics_lines(), ElementsAre("INFO Collecting diagnostic information", "WARN " + *instead.instead,
                                               "INFO Creating diagnostic zip at " + *path,
                                               "INFO Diagnostic zip created: " + *path));
  EXPECT_FALSE(fs::exists(theirs));
}

// With the real file logger the archived log holds the line about the
// archive itself, which the report, gathered before it, does not.
TEST_F(ArchiveTest, ArchivedLogIsReadAfterTheReport) {
  testing::TempDir apps;
  const int status = collect_with_file_logger(apps.path());
  if (status == 77) GTEST_SKIP() << "this process had installed another logger before the fork";
  ASSERT_EQ(status, 0);
  const fs::path zip = desktop() / kName;
  const std::string creating =
      "] [INFO] foldmix_plugin_installer::diagnostics: Creating diagnostic zip at " + zip.string();
  const std::string report = entry_bytes(zip, "diagnostic_report.txt");
  const std::string archived_log = entry_bytes(zip, "installer_logs/installer.log");
  EXPECT_THAT(report, HasSubstr("] [INFO] foldmix_plugin_installer::diagnostics: Collecting diagnostic information\n"));
  EXPECT_THAT(report, Not(HasSubstr("Creating diagnostic zip at")));
  EXPECT_THAT(archived_log, HasSubstr(creating + "\n"));
  EXPECT_THAT(archived_log, Not(HasSubstr("Diagnostic zip created")));
  EXPECT_THAT(testing::file_text(log_folder() / "installer.log"),
              ::testing::EndsWith("] [INFO] foldmix_plugin_installer::diagnostics: Diagnostic zip created: " +
                                  zip.string() + "\n"));
}

// A log of many compression chunks: the report holds it as gathered, and
// the log's entry, which reuses the report's compressed copy, holds it with
// the lines written since.
TEST_F(ArchiveTest, ALargeLogIsInTheReportAndItsOwnEntry) {
  std::string earlier;
  for (int line = 0; earlier.size() < 1'500'000; ++line)
    earlier += "[2025-03-04 09:00:00.000] [INFO] foldmix_plugin_installer: step " + std::to_string(line) + " caf\xC3\xA9\n";
  write_file(log_folder() / "installer.log", earlier);
  testing::TempDir apps;
  const int status = collect_with_file_logger(apps.path());
  if (status == 77) GTEST_SKIP() << "this process had installed another logger before the fork";
  ASSERT_EQ(status, 0);
  const fs::path zip = desktop() / kName;
  EXPECT_TRUE(passes_unzip_test(zip));
  const std::string report = entry_bytes(zip, "diagnostic_report.txt");
  const std::string archived_log = entry_bytes(zip, "installer_logs/installer.log");
  const std::string log_now = testing::file_text(log_folder() / "installer.log");

  const std::string section = "--- Installer Logs ---\n" + earlier;
  EXPECT_NE(report.find(section), std::string::npos);
  EXPECT_THAT(report, HasSubstr("] [INFO] foldmix_plugin_installer::diagnostics: Collecting diagnostic information\n"));
  EXPECT_THAT(report, ::testing::EndsWith("\n\n\n=== End of Report ===\n"));
  EXPECT_THAT(report, Not(HasSubstr("Creating diagnostic zip at")));
  // Everything but the last line, which says the archive is done.
  const std::string last_line = "Diagnostic zip created: " + zip.string() + "\n";
  ASSERT_THAT(log_now, ::testing::EndsWith(last_line));
  const std::size_t last_line_start = log_now.rfind('\n', log_now.size() - 2) + 1;
  EXPECT_EQ(archived_log, log_now.substr(0, last_line_start));
  EXPECT_THAT(archived_log, HasSubstr("Creating diagnostic zip at"));
}

// The log after the report was gathered: cut shorter, its section in the
// report ends early; put aside for a new one, the new one is archived whole.
TEST_F(ArchiveTest, ALogChangedAfterGatheringIsArchivedAsItIsThen) {
  const std::string earlier = std::string(300'000, 'a') + "\n";
  const fs::path log = log_folder() / "installer.log";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string in_report;
    std::string archived, archived_old;
  };
  const Case cases[] = {
      {"cut", [&] { fs::resize_file(log, 1000); }, earlier.substr(0, 1000), earlier.substr(0, 1000), ""},
      {"put aside",
       [&] {
         fs::rename(log, log_folder() / "installer.log.old");
         write_file(log, "a new log\n");
       },
       earlier, "a new log\n", earlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& old : files_in(desktop())) fs::remove(old);
    fs::remove_all(log_folder());
    write_file(log, earlier);
    DiagnosticReport gathered;
    gathered.installer_log = read_installer_log(log);
    const RenderedReport report = render_report_parts(gathered, kNow);
    c.change();

    auto written = write_archive(home_.places(), desktop(), report, kNow);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(passes_unzip_test(*written));
    const std::string report_text = entry_bytes(*written, "diagnostic_report.txt");
    EXPECT_EQ(report_text, report.before_log + c.in_report + report.after_log);
    EXPECT_EQ(entry_bytes(*written, "installer_logs/installer.log"), c.archived);
    if (!c.archived_old.empty()) {
      EXPECT_EQ(entry_bytes(*written, "installer_logs/installer.log.old"), c.archived_old);
    }
  }
}

TEST_F(ArchiveTest, CommandAnswersThePathOnTheDesktop) {
  testing::captured_log().take();
  asio::thread_pool pool(2);
  dispatch::Dispatcher dispatcher(commands::default_table(testing::kProgramVersion, folders()), pool.get_executor());
  std::promise<dispatch::Answer> answer;
  ASSERT_TRUE(dispatcher.dispatch("collect_diagnostics", nlohmann::json::object(),
                                  [&](dispatch::Answer a) { answer.set_value(std::move(a)); }));
  auto result = answer.get_future().get();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->is_string()) << result->dump();
  const fs::path path = result->get<std::string>();
  EXPECT_EQ(path.parent_path(), desktop());
  EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex(R"(foldmix\.[0-9]{8}_[0-9]{6}\.zip)"));
  EXPECT_TRUE(passes_unzip_test(path));
  const auto records = testing::captured_log().take();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().level, logging::Level::Info);
  EXPECT_EQ(records.front().target, logging::targets::commands);
  EXPECT_EQ(records.front().message, "Command: collect_diagnostics");
}

TEST_F(ArchiveTest, CommandFailsWithTheErrorText) {
  fs::remove(desktop());
  asio::thread_pool pool(2);
  dispatch::Dispatcher dispatcher(commands::default_table(testing::kProgramVersion, folders()), pool.get_executor());
  std::promise<dispatch::Answer> answer;
  ASSERT_TRUE(dispatcher.dispatch("collect_diagnostics", nlohmann::json::object(),
                                  [&](dispatch::Answer a) { answer.set_value(std::move(a)); }));
  auto result = answer.get_future().get();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              ::testing::AllOf(StartsWith("Failed to create zip file: " + desktop().string() + "/foldmix."),
                               ::testing::EndsWith(".zip: No such file or directory")));
}

}  // namespace
}  // namespace foldmix::diagnostics
