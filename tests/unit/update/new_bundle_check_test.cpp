// What an unpacked update must be before it replaces the running bundle:
// the offered version, newer than the running one, a program for this
// machine that starts. Bundles here hold real programs of this machine
// (true, false), one patched to another processor, and a script.

#include "update/new_bundle_check.hpp"

#include "common/safe_tree.hpp"
#include "common/unique_fd.hpp"
#include "platform/process.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace foldmix::update {
namespace {

namespace fs = std::filesystem;
using testing::TestProgram;

// The value counts only on a line that begins with "version:", so "the version: 1.0.0" yields
// nothing. Blanks and the carriage return around it are dropped. A marker without such a line, one
// with a blank value and one whose value runs to 65 characters all give nullopt, which leaves the
// caller one case to handle.
TEST(MarkerVersion, ReadsTheVersionLine) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Foldmix Plugin Installer bundle\nversion: 0.0.55\n", "0.0.55"},
      {"version: 1.2.3-rc.1\r\nother: x\n", "1.2.3-rc.1"},
      {"version:  2.0.0  ", "2.0.0"},
      {"Foldmix Plugin Installer bundle\n", std::nullopt},
      {"", std::nullopt},
      {"version: \n", std::nullopt},
      {"the version: 1.0.0\n", std::nullopt},
      {"version: " + std::string(65, '1') + "\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(marker_version(text), expected);
  }
}

TEST(CheckNewBundle, RefusesWhatWasNotOfferedOrCannotRunHere) {
  const std::string here(platform::native_architecture());
  struct Case {
    std::string name;
    std::string version;  // in the marker; empty: none stated
    TestProgram program;
    std::string error;  // empty: accepted
  };
  // Each row is checked as an offer of 0.0.55 to a program running 0.0.54. A replayed 0.0.54 is
  // therefore refused for differing from the offer, before its age is compared with the running
  // version.
  const Case cases[] = {
      {"TheOfferedNewerVersion", "0.0.55", TestProgram::starts, ""},
      {"NoVersionStated", "", TestProgram::starts, "its bundle does not state its version"},
      {"TheRunningVersionReplayed", "0.0.54", TestProgram::starts, "it holds version 0.0.54, not the offered 0.0.55"},
      {"AnOlderVersionReplayed", "0.0.12", TestProgram::starts, "it holds version 0.0.12, not the offered 0.0.55"},
      {"AnotherProcessor", "0.0.55", TestProgram::other_machine,
       "its program is built for " + testing::other_architecture_name() + ", not for this computer (" + here + ")"},
      {"NoProgramFile", "0.0.55", TestProgram::script, "its program is not a program for this computer (" + here + ")"},
      {"ProgramFails", "0.0.55", TestProgram::fails, "its program failed with exit code 1 when asked for its version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row keeps one bundle from standing in for the next. It is declared
    // before the descriptor, so the descriptor is closed first and the folder goes after it.
    const testing::TempDir staging;
    testing::make_test_bundle(staging.path() / "new", c.version, c.program);
    const UniqueFd fd(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY));

    // The bundle is named twice, as an entry below the open folder and as a full path, and both
    // must lead to the same place. The second argument holds the offered version first, then the
    // running one.
    auto checked = check_new_bundle({fd.get(), "new", staging.path() / "new"}, {"0.0.55", "0.0.54"});

    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      // ASSERT leaves the test here when the bundle was accepted, because error() may be read only
      // from a failed result.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), "The update was refused: " + c.error);
    }
  }
}

// The manifest cannot offer what is not newer, but the bundle is checked on
// its own: an offer of the running version is refused as well.
TEST(CheckNewBundle, RefusesTheRunningVersionEvenWhenOffered) {
  const testing::TempDir staging;
  testing::make_test_bundle(staging.path() / "new", "0.0.54", TestProgram::starts);
  const UniqueFd fd(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY));

  // With both versions at 0.0.54 the bundle matches its offer, so only the comparison with the
  // running version can refuse it.
  auto checked = check_new_bundle({fd.get(), "new", staging.path() / "new"}, {"0.0.54", "0.0.54"});

  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "The update was refused: it holds version 0.0.54, which is not newer than the running 0.0.54");
}

TEST(RunProgramCapture, CapturesTheOutputAndKillsAProgramThatRunsTooLong) {
  auto echoed = platform::run_program_capture("/bin/echo", {"version", "1"}, 1024, std::chrono::seconds(20));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->out, "version 1\n");
  EXPECT_EQ(echoed->status.code, 0);
  EXPECT_FALSE(echoed->timed_out);

  // Sleeping 30 seconds against a limit of 200 milliseconds must time out. The call itself still
  // succeeds: a timeout is told by a flag in the result, not by an error.
  auto slow = platform::run_program_capture("/bin/sleep", {"30"}, 1024, std::chrono::milliseconds(200));
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_TRUE(slow->timed_out);
  EXPECT_FALSE(slow->status.code.has_value()) << "ended by SIGKILL";

  // A program that cannot be started has no result to describe, so here the call itself fails,
  // with the system's text for the cause.
  auto missing = platform::run_program_capture("/nonexistent/program", {}, 1024, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(RemoveTreeAt, RemovesEverythingBelowAndNothingALinkPointsTo) {
  const testing::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  testing::write_bundle_file(outside / "keep.txt", "kept");
  const fs::path doomed = temp.path() / "doomed";
  testing::write_bundle_file(doomed / "a/b/file.txt", "x");
  // One link leads to a folder and sits a level down, the other leads to a file and sits at the
  // top. Following either would damage the outside folder.
  fs::create_symlink(outside, doomed / "a/link-to-outside");
  fs::create_symlink(outside / "keep.txt", doomed / "file-link");
  const UniqueFd fd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));

  auto removed = remove_tree_at(fd.get(), "doomed");

  ASSERT_TRUE(removed) << removed.error();
  // symlink_status looks at the name itself without following it, so even a dangling link left
  // there would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(doomed)));
  EXPECT_EQ(testing::tree_of(outside), (testing::Tree{{"keep.txt", "file:kept"}}));
  EXPECT_FALSE(remove_tree_at(fd.get(), "doomed")) << "a missing name is an error";
}

}  // namespace
}  // namespace foldmix::update
