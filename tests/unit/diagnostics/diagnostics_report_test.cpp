// The diagnostic report: gathering from a fixture home folder, applications
// folder and scripted sw_vers/defaults, and the rendered text compared whole.

#include "common/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "logging/installer_log.hpp"
#include "platform/build_target.hpp"
#include "platform/process.hpp"
#include "support/app_bundles.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace foldmix::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

using testing::write_file;

// 2025-03-04 09:20:11 UTC.
const Clock::time_point kNow = Clock::from_time_t(1741080011);

// Tools in a folder of their own that print a prepared answer: the file
// "<name>.out.<second argument>" or else "<name>.out", then exit 0 (or the
// code in "<name>.exit"); with neither file they print to standard error
// and exit 1, as defaults does for a missing key. Calls are recorded.
class ScriptedTools {
 public:
  void add(const std::string& name) {
    write_file(dir_.path() / name,
               "#!/bin/sh\n"
               "dir=${0%/*}; name=${0##*/}\n"
               "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$dir/$name.calls\"\n"
               "for f in \"$dir/$name.out.$2\" \"$dir/$name.out\"; do\n"
               "  if [ -f \"$f\" ]; then\n"
               "    cat \"$f\"; code=0\n"
               "    [ -f \"$dir/$name.exit\" ] && read -r code < \"$dir/$name.exit\"\n"
               "    exit \"$code\"\n"
               "  fi\n"
               "done\n"
               "echo \"The domain/default pair does not exist\" >&2\n"
               "exit 1\n");
    fs::permissions(dir_.path() / name, fs::perms::owner_all);
  }
  void answer(const std::string& name, const std::string& output) { write_file(dir_.path() / (name + ".out"), output); }
  void answer_for(const std::string& name, const std::string& arg2, const std::string& output) {
    write_file(dir_.path() / (name + ".out." + arg2), output);
  }
  void exit_with(const std::string& name, int code) {
    write_file(dir_.path() / (name + ".exit"), std::to_string(code));
  }

  std::vector<Args> calls(const std::string& name) const {
    std::vector<Args> out;
    std::istringstream lines(testing::file_text(dir_.path() / (name + ".calls")));
    for (std::string line; std::getline(lines, line);) {
      Args args;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\037');) args.push_back(arg);
      out.push_back(std::move(args));
    }
    return out;
  }

  const fs::path& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

class ReportTest : public ::testing::Test {
 protected:
  // Times in the report are local: the cases run in UTC (the test runner's
  // TZ), one of them in a child with a time zone of its own.
  fs::path log_file() const { return places().log_folder() / "installer.log"; }

  // Build-dependent lines of every report.
  static std::string header() {
    return "=== Foldmix Plugin Installer Diagnostic Report ===\n\n"
           "Installer Version: " + std::string(testing::kProgramVersion) + "\n" +
           "OS: " + std::string(platform::build_os()) + " ";
  }

  // A record for rendering alone, with a home that has no extensions folder.
  DiagnosticReport bare_record() const {
    DiagnosticReport report;
    report.installer_version = "0.0.54";
    report.os = "macos";
    report.os_version = "14.5";
    report.arch = "x86_64";
    report.extensions_dir = home_.extensions_dir().string();
    for (const char* domain : {"com.adobe.CSXS.12", "com.adobe.CSXS.11", "com.adobe.CSXS.10", "com.adobe.CSXS.9",
                               "com.adobe.CSXS.8"})
      report.debug_mode_entries.push_back({domain, false});
    return report;
  }

  // The sandbox's places, whose tools are the scripted ones alone.
  installer::Places places_with(const ScriptedTools& tools) const { return home_.places_with_tools({tools.dir()}); }
  installer::Places places() const { return places_with(tools_); }

  testing::SandboxHome home_;
  testing::TempDir apps_;
  ScriptedTools tools_;
};

TEST_F(ReportTest, NothingFoundRendersEveryReplacement) {
  ASSERT_FALSE(platform::find_tool(places().tools(), "sw_vers")) << "a sw_vers outside the test's folder would be run";
  ASSERT_FALSE(platform::find_tool(places().tools(), "defaults")) << "a defaults outside the test's folder would be run";

  const DiagnosticReport report = gather_report(places(), apps_.path(), testing::kProgramVersion);
  EXPECT_EQ(report.os_version, "unknown");
  EXPECT_EQ(report.installer_log, "");
  EXPECT_EQ(render_report(report, kNow),
            header() + "unknown\n"
            "Architecture: " + std::string(platform::build_arch()) + "\n"
            "Timestamp: 2025-03-04 09:20:11\n"
            "\n"
            "--- Illustrator Installations ---\n"
            "  (none detected)\n"
            "\n"
            "--- Plugin Status ---\n"
            "  Installed: false\n"
            "  CEP Extensions Directory: " + home_.extensions_dir().string() + "\n"
            "\n"
            "--- CEP Extensions Directory Contents ---\n"
            "  (empty or does not exist)\n"
            "\n"
            "--- Debug Mode (PlayerDebugMode) ---\n"
            "  com.adobe.CSXS.12: OFF\n"
            "  com.adobe.CSXS.11: OFF\n"
            "  com.adobe.CSXS.10: OFF\n"
            "  com.adobe.CSXS.9: OFF\n"
            "  com.adobe.CSXS.8: OFF\n"
            "\n"
            "--- Installer Logs ---\n"
            "  (no logs)\n"
            "\n"
            "=== End of Report ===\n");
}

TEST_F(ReportTest, InstalledExtensionRendersEverySection) {
  testing::write_app_bundle(apps_.path(), "Adobe Illustrator 2025/Adobe Illustrator.app", "29.2.1");
  testing::write_app_bundle(apps_.path(), "Adobe Illustrator 2021/Adobe Illustrator.app", "25.0");
  const std::string manifest =
      R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="1.4.0">)";
  write_file(home_.extensions_dir() / "com.foldmix.illustrator.cep/CSXS/manifest.xml", manifest);
  write_file(home_.extensions_dir() / "alpha", "");
  write_file(home_.extensions_dir() / "com.a", "");
  fs::create_directories(home_.extensions_dir() / "com.b");
  fs::create_directories(home_.extensions_dir() / "Zeta");
  fs::create_symlink(home_.extensions_dir() / "com.b", home_.extensions_dir() / "link-to-dir");
  fs::create_symlink(home_.extensions_dir() / "gone", home_.extensions_dir() / "dangling");
  write_file(home_.extensions_dir() / "\xC3\xA9t\xC3\xA9", "");  // "été"
  write_file(home_.extensions_dir() / "x\xFFy", "");             // not UTF-8
  write_file(home_.extensions_dir() / "a\tb", "");               // tab sorts before the space of "a (dir)"
  fs::create_directories(home_.extensions_dir() / "a");
  write_file(log_file(), "line one\nline two\n");

  tools_.add("sw_vers");
  tools_.answer("sw_vers", " 14.5\n");
  tools_.add("defaults");
  tools_.answer_for("defaults", "com.adobe.CSXS.12", "1\n");
  tools_.answer_for("defaults", "com.adobe.CSXS.11", "0\n");
  tools_.answer_for("defaults", "com.adobe.CSXS.10", "true\n");
  tools_.answer_for("defaults", "com.adobe.CSXS.8", "\t1 \n");

  const DiagnosticReport report = gather_report(places(), apps_.path(), testing::kProgramVersion);
  EXPECT_THAT(tools_.calls("sw_vers"), ElementsAre(Args{"-productVersion"}));
  EXPECT_THAT(tools_.calls("defaults"), ElementsAre(Args{"read", "com.adobe.CSXS.12", "PlayerDebugMode"},
                                                    Args{"read", "com.adobe.CSXS.11", "PlayerDebugMode"},
                                                    Args{"read", "com.adobe.CSXS.10", "PlayerDebugMode"},
                                                    Args{"read", "com.adobe.CSXS.9", "PlayerDebugMode"},
                                                    Args{"read", "com.adobe.CSXS.8", "PlayerDebugMode"}));
  const std::string apps = apps_.path().string();
  EXPECT_EQ(render_report(report, kNow),
            header() + "14.5\n"
            "Architecture: " + std::string(platform::build_arch()) + "\n"
            "Timestamp: 2025-03-04 09:20:11\n"
            "\n"
            "--- Illustrator Installations ---\n"
            "  - Illustrator 2025 (v29.2.1) at " + apps + "/Adobe Illustrator 2025/Adobe Illustrator.app\n"
            "  - Illustrator 2021 (v25.0) at " + apps + "/Adobe Illustrator 2021/Adobe Illustrator.app\n"
            "\n"
            "--- Plugin Status ---\n"
            "  Installed: true\n"
            "  Version: 1.4.0\n"
            "  Install Directory: " + home_.extensions_dir().string() + "/com.foldmix.illustrator.cep\n"
            "  CEP Extensions Directory: " + home_.extensions_dir().string() + "\n"
            "\n"
            "--- CEP Extensions Directory Contents ---\n"
            "  Zeta (dir)\n"
            "  a\tb (file)\n"
            "  a (dir)\n"
            "  alpha (file)\n"
            "  com.a (file)\n"
            "  com.b (dir)\n"
            "  com.foldmix.illustrator.cep (dir)\n"
            "  dangling (file)\n"
            "  link-to-dir (dir)\n"
            "  x\xEF\xBF\xBDy (file)\n"
            "  \xC3\xA9t\xC3\xA9 (file)\n"
            "\n"
            "--- Plugin manifest.xml ---\n" +
            manifest + "\n"
            "\n"
            "--- Debug Mode (PlayerDebugMode) ---\n"
            "  com.adobe.CSXS.12: ON\n"
            "  com.adobe.CSXS.11: OFF\n"
            "  com.adobe.CSXS.10: OFF\n"
            "  com.adobe.CSXS.9: OFF\n"
            "  com.adobe.CSXS.8: ON\n"
            "\n"
            "--- Installer Logs ---\n"
            "line one\n"
            "line two\n"
            "\n"
            "\n"
            "=== End of Report ===\n");
}

TEST_F(ReportTest, ToolOutputIsTrimmedAndOnlyOneCountsAsOn) {
  struct Case {
    std::optional<std::string> output;  // none: the key is missing (exit 1, nothing printed)
    int exit_code;
    bool on;
  };
  const Case cases[] = {
      {"1\n", 0, true},   {"1", 0, true},      {" \t1\r\n", 0, true}, {"\xC2\xA0" "1\xE3\x80\x80", 0, true},
      {"1\n", 1, true},   {"0\n", 0, false},   {"true\n", 0, false},  {"01\n", 0, false},
      {"1 1\n", 0, false}, {"", 0, false},     {std::nullopt, 1, false}, {"\xFF" "1\n", 0, false},
  };
  for (const auto& c : cases) {
    ScriptedTools tools;
    tools.add("defaults");
    if (c.output) tools.answer("defaults", *c.output);
    if (c.exit_code != 0 && c.output) tools.exit_with("defaults", c.exit_code);
    const auto entries = gather_report(places_with(tools), apps_.path(), testing::kProgramVersion).debug_mode_entries;
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& entry : entries)
      EXPECT_EQ(entry.on, c.on) << entry.domain << " output '" << c.output.value_or("(none)") << "'";
  }
}

TEST_F(ReportTest, SystemVersionIsTheTrimmedOutputWhateverTheExitStatus) {
  struct Case {
    std::string output;
    int exit_code;
    std::string version;
  };
  const Case cases[] = {
      {"14.5\n", 0, "14.5"},
      {"  15.1.1  \n\n", 0, "15.1.1"},
      {"", 0, ""},
      {"13.0\n", 3, "13.0"},
      {"1\xFF" "4\n", 0, "1\xEF\xBF\xBD" "4"},
  };
  for (const auto& c : cases) {
    ScriptedTools tools;
    tools.add("sw_vers");
    tools.answer("sw_vers", c.output);
    if (c.exit_code != 0) tools.exit_with("sw_vers", c.exit_code);
    const DiagnosticReport report = gather_report(places_with(tools), apps_.path(), testing::kProgramVersion);
    EXPECT_EQ(report.os_version, c.version);
    EXPECT_THAT(render_report(report, kNow), HasSubstr("\nOS: " + report.os + " " + c.version + "\n"));
  }
}

TEST_F(ReportTest, ALogThatIsNotUtf8IsReplacedByTheReadError) {
  write_file(log_file(), "[2025-03-04 09:20:10.902] [INFO] x: caf\xE9\n");
  const DiagnosticReport report = gather_report(places(), apps_.path(), testing::kProgramVersion);
  EXPECT_EQ(report.installer_log, "Failed to read log file: stream did not contain valid UTF-8");
  EXPECT_THAT(render_report(report, kNow),
              HasSubstr("--- Installer Logs ---\n"
                        "Failed to read log file: stream did not contain valid UTF-8\n\n=== End"));
}

TEST_F(ReportTest, ALogPathThatIsNoFileIsReplacedByTheReadError) {
  fs::create_directories(log_file());
  EXPECT_EQ(gather_report(places(), apps_.path(), testing::kProgramVersion).installer_log, "Failed to read log file: Is a directory");
  fs::remove(log_file());
  ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open.
  EXPECT_EQ(gather_report(places(), apps_.path(), testing::kProgramVersion).installer_log, "Failed to read log file: not a regular file");
  fs::remove(log_file());
  write_file(home_.path() / "elsewhere.txt", "not the log\n");
  fs::create_symlink(home_.path() / "elsewhere.txt", log_file());
  EXPECT_EQ(gather_report(places(), apps_.path(), testing::kProgramVersion).installer_log,
            "Failed to read log file: a symbolic link, which is not followed");
  fs::remove(log_file());
  fs::create_hard_link(home_.path() / "elsewhere.txt", log_file());
  EXPECT_EQ(gather_report(places(), apps_.path(), testing::kProgramVersion).installer_log,
            "Failed to read log file: a file with more than one hard link, which is not read");
}

TEST_F(ReportTest, InstalledElsewhereGivesTheExpectedFolderButNoManifestSection) {
  // The manifest naming the extension sits in a folder of another name.
  write_file(home_.extensions_dir() / "renamed/CSXS/manifest.xml",
             R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="2.0.0">)");
  const DiagnosticReport report = gather_report(places(), apps_.path(), testing::kProgramVersion);
  ASSERT_TRUE(report.plugin_installed);
  EXPECT_EQ(report.plugin_install_dir, home_.extensions_dir().string() + "/com.foldmix.illustrator.cep");
  const std::string text = render_report(report, kNow);
  EXPECT_THAT(text, HasSubstr("  Install Directory: " + *report.plugin_install_dir + "\n"));
  EXPECT_THAT(text, HasSubstr("--- CEP Extensions Directory Contents ---\n  renamed (dir)\n\n--- Debug Mode"));
  EXPECT_THAT(text, Not(HasSubstr("manifest.xml ---")));
}

// Rendering of hand-made records: only the section under test differs from
// the bare record, so each case names the text between two headings.
TEST_F(ReportTest, StatusAndManifestSectionsFollowTheRecord) {
  const fs::path install_dir = home_.extensions_dir() / "com.foldmix.illustrator.cep";
  struct Case {
    std::string name;
    bool installed;
    std::optional<std::string> version;
    bool has_dir;
    std::optional<std::string> manifest;  // written when present
    std::string expected;                 // from "  Installed:" to the debug-mode heading
  };
  const std::string ext = home_.extensions_dir().string();
  const std::string dir_line = "  Install Directory: " + install_dir.string() + "\n";
  const std::string tail = "  CEP Extensions Directory: " + ext +
                           "\n\n--- CEP Extensions Directory Contents ---\n";
  const Case cases[] = {
      {"not installed, version known", false, "1.2.3", false, std::nullopt,
       "  Installed: false\n  Version: 1.2.3\n" + tail + "  (empty or does not exist)\n\n"},
      {"installed, no manifest", true, "1.2.3", true, std::nullopt,
       "  Installed: true\n  Version: 1.2.3\n" + dir_line + tail + "  com.foldmix.illustrator.cep (dir)\n\n"},
      {"manifest ending with a line feed", true, std::nullopt, true, "<a>\n  <b/>\n</a>\n",
       "  Installed: true\n" + dir_line + tail +
           "  com.foldmix.illustrator.cep (dir)\n\n--- Plugin manifest.xml ---\n<a>\n  <b/>\n</a>\n\n\n"},
      {"empty manifest", true, "9", true, "",
       "  Installed: true\n  Version: 9\n" + dir_line + tail +
           "  com.foldmix.illustrator.cep (dir)\n\n--- Plugin manifest.xml ---\n\n\n"},
      {"manifest not UTF-8", true, "9", true, "<a>\xC0\xAF</a>",
       "  Installed: true\n  Version: 9\n" + dir_line + tail +
           "  com.foldmix.illustrator.cep (dir)\n\n--- Plugin manifest.xml ---\n"
           "  (failed to read: stream did not contain valid UTF-8)\n\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_.extensions_dir());
    if (c.has_dir) fs::create_directories(install_dir);
    if (c.manifest) write_file(install_dir / "CSXS/manifest.xml", *c.manifest);
    DiagnosticReport report = bare_record();
    report.plugin_installed = c.installed;
    report.plugin_version = c.version;
    if (c.has_dir) report.plugin_install_dir = install_dir.string();
    const std::string text = render_report(report, kNow);
    const auto from = text.find("  Installed:");
    const auto to = text.find("--- Debug Mode");
    ASSERT_NE(from, std::string::npos) << c.name;
    EXPECT_EQ(text.substr(from, to - from), c.expected) << c.name;
  }
}

TEST_F(ReportTest, UnreadableManifestShowsTheReason) {
  const fs::path install_dir = home_.extensions_dir() / "com.foldmix.illustrator.cep";
  const fs::path manifest = install_dir / "CSXS/manifest.xml";
  const fs::path key = home_.path() / ".ssh/id_rsa";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder where the file belongs", [&] { fs::create_directories(manifest); }, "Is a directory"},
      {"a symbolic link", [&] { fs::create_symlink(key, manifest); }, "a symbolic link, which is not followed"},
      {"a hard link to a private key",
       [&] { fs::create_hard_link(key, manifest); },
       "a file with more than one hard link, which is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir);
    write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    fs::create_directories(manifest.parent_path());
    c.arrange();
    DiagnosticReport report = bare_record();
    report.plugin_installed = true;
    report.plugin_install_dir = install_dir.string();
    const std::string text = render_report(report, kNow);
    EXPECT_THAT(text, HasSubstr("\n\n--- Plugin manifest.xml ---\n  (failed to read: " + c.reason +
                                ")\n\n--- Debug Mode"));
    EXPECT_THAT(text, Not(HasSubstr("PRIVATE KEY")));
  }
}

// The log files the archive leaves out are named after the installer logs,
// only when there are any; the rest of the report stays as it is.
TEST_F(ReportTest, FilesLeftOutOfTheArchiveHaveTheirOwnSection) {
  DiagnosticReport report = bare_record();
  const std::string without = render_report(report, kNow);
  EXPECT_THAT(without, Not(HasSubstr("Left Out")));
  report.left_out = {{"installer_logs/installer.log.old", "a symbolic link, which is not followed"},
                     {"csxs_logs/x.log", "a file with more than one hard link, which is not read"}};
  const std::string section =
      "--- Left Out of the Archive ---\n"
      "  installer_logs/installer.log.old: a symbolic link, which is not followed\n"
      "  csxs_logs/x.log: a file with more than one hard link, which is not read\n"
      "\n";
  const std::string end = "=== End of Report ===\n";
  EXPECT_EQ(render_report(report, kNow), without.substr(0, without.size() - end.size()) + section + end);

  report.installer_log = "a log line\n";
  EXPECT_THAT(render_report(report, kNow),
              ::testing::EndsWith("--- Installer Logs ---\na log line\n\n\n" + section + end));
}

// What is left out is decided by the rules the archive opens its files by:
// links of both kinds and what is no regular file, but not folders and not
// what is missing.
TEST_F(ReportTest, GatheringNamesTheLogFilesTheArchiveLeavesOut) {
  const fs::path csxs = home_.path() / "Library/Logs/CSXS";
  const fs::path key = home_.path() / ".ssh/id_rsa";
  write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write_file(csxs / "CEP12-ILST.log", "engine\n");
  fs::create_hard_link(key, csxs / "x.log");
  fs::create_symlink(key, csxs / "key.log");
  fs::create_directories(csxs / "sub");
  fs::create_directory_symlink(csxs / "sub", csxs / "link-to-sub");
  ASSERT_EQ(::mkfifo((csxs / "pipe.log").c_str(), 0600), 0);
  write_file(log_file(), "line\n");
  fs::create_hard_link(log_file(), log_file().parent_path() / "installer.log.old");

  const DiagnosticReport report = gather_report(places(), apps_.path(), testing::kProgramVersion);
  const std::string hard = "a file with more than one hard link, which is not read";
  const std::string symbolic = "a symbolic link, which is not followed";
  EXPECT_THAT(report.left_out, ::testing::UnorderedElementsAre(
                                   LeftOutFile{"installer_logs/installer.log", hard},
                                   LeftOutFile{"installer_logs/installer.log.old", hard},
                                   LeftOutFile{"csxs_logs/x.log", hard}, LeftOutFile{"csxs_logs/key.log", symbolic},
                                   LeftOutFile{"csxs_logs/link-to-sub", symbolic},
                                   LeftOutFile{"csxs_logs/pipe.log", "not a regular file"}));
  // The installer logs come first, as in the archive.
  ASSERT_GE(report.left_out.size(), 2u);
  EXPECT_EQ(report.left_out[0].entry, "installer_logs/installer.log");
  EXPECT_EQ(report.installer_log, "Failed to read log file: " + hard);
}

TEST_F(ReportTest, EmptyOrUnknownFoldersListNothing) {
  fs::create_directories(home_.extensions_dir());
  DiagnosticReport report = bare_record();
  const std::string empty_listing = "--- CEP Extensions Directory Contents ---\n  (empty or does not exist)\n\n";
  EXPECT_THAT(render_report(report, kNow), HasSubstr(empty_listing));

  // "unknown" names no folder, even where the working folder has one of that name.
  testing::TempDir cwd;
  write_file(cwd.path() / "unknown/stray", "");
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  report.extensions_dir = "unknown";
  const std::string text = render_report(report, kNow);
  fs::current_path(previous);
  EXPECT_THAT(text, HasSubstr("  CEP Extensions Directory: unknown\n\n" + empty_listing));
}

TEST_F(ReportTest, EmptyVersionKeepsTheSpaceAndLogTextIsVerbatim) {
  DiagnosticReport report = bare_record();
  report.os_version = "";
  report.installer_log = "no final line feed";
  const std::string text = render_report(report, kNow);
  EXPECT_THAT(text, HasSubstr("\nOS: macos \nArchitecture: x86_64\n"));
  EXPECT_THAT(text, ::testing::EndsWith("--- Installer Logs ---\nno final line feed\n\n=== End of Report ===\n"));
}

TEST_F(ReportTest, TimestampIsLocalTime) {
  const std::string text = testing::in_child_with_environment({{"TZ", "CET-1"}}, [&] {
    return render_report(bare_record(), Clock::from_time_t(1767223800));  // 2025-12-31 23:30:00 UTC
  });
  EXPECT_THAT(text, HasSubstr("\nTimestamp: 2026-01-01 00:30:00\n"));
}

// Runs `body` in a child with the real file logger, so that the log section
// holds what this collection logged. The child's report goes to `out`.
int in_child_with_file_logger(const installer::Places& places, const std::function<std::string()> body,
                              const fs::path& out) {
  return testing::run_in_child([&] {
    // Only the first logger a process installs takes effect.
    if (!logging::set_logger(std::make_unique<logging::FileLogger>())) return 77;
    logging::init(places.log_folder());
    write_file(out, body());
    return 0;
  });
}

TEST_F(ReportTest, LogSectionHoldsThisCollectionsOwnLines) {
  write_file(log_file(), "[2025-03-04 09:00:00.000] [INFO] foldmix_plugin_installer: earlier run\n");
  const fs::path out = home_.path() / "report.txt";
  const int status = in_child_with_file_logger(
      places(), [&] { return render_report(gather_report(places(), apps_.path(), testing::kProgramVersion), kNow); }, out);
  if (status == 77) GTEST_SKIP() << "this process had installed another logger before the fork";
  ASSERT_EQ(status, 0);
  const std::string text = testing::file_text(out);
  const auto section = text.find("--- Installer Logs ---\n");
  ASSERT_NE(section, std::string::npos);
  const std::string log = text.substr(section);
  EXPECT_THAT(log, HasSubstr("\n[2025-03-04 09:00:00.000] [INFO] foldmix_plugin_installer: earlier run\n["));
  const std::regex own_line(
      R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"
      R"(\[INFO\] foldmix_plugin_installer::diagnostics: Collecting diagnostic information\n)");
  EXPECT_TRUE(std::regex_search(log, own_line)) << log;
  // The status query's lines come after it; the log ends with its line feed.
  EXPECT_LT(log.find("Collecting diagnostic information"), log.find("Checking plugin status"));
  EXPECT_THAT(log, ::testing::EndsWith("CEP extensions directory does not exist: " + home_.extensions_dir().string() +
                                       "\n\n\n=== End of Report ===\n"));
}

TEST_F(ReportTest, WithoutAHomeFolderTheFoldersAreUnknown) {
  testing::TempDir cwd;
  write_file(cwd.path() / "unknown/com.foldmix.illustrator.cep/CSXS/manifest.xml", "<x/>");
  const fs::path out = cwd.path() / "report.txt";
  // In a child, which changes its working folder: an "unknown" folder there
  // must not be taken for the extensions folder.
  const int status = testing::run_in_child([&] {
    if (::chdir(cwd.path().c_str()) != 0) return 10;
    // What an entry point gets when it finds no home folder: no places.
    const auto places = installer::places_for(std::nullopt, "/tmp", {});
    write_file(out, render_report(gather_report(places, apps_.path(), testing::kProgramVersion), kNow));
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string text = testing::file_text(out);
  EXPECT_THAT(text, HasSubstr("--- Plugin Status ---\n  Installed: false\n  CEP Extensions Directory: unknown\n\n"
                              "--- CEP Extensions Directory Contents ---\n  (empty or does not exist)\n\n"));
  EXPECT_THAT(text, HasSubstr("--- Installer Logs ---\n  (no logs)\n"));
}

}  // namespace
}  // namespace foldmix::diagnostics
