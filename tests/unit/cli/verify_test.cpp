// verify --file: the answer and the text made from what the checks found,
// the exit status they give, and a package file that cannot be read.

#include "cli/execute.hpp"
#include "cli/output.hpp"
#include "cli/subcommands.hpp"
#include "cli/verify.hpp"
#include "support/child_process.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace foldmix::cli {
namespace {

namespace ps = package_signature;
using installer::PackageVerification;
using nlohmann::ordered_json;
using std::chrono::sys_days;
using namespace std::chrono_literals;

constexpr auto kSignedAt = sys_days{std::chrono::year{2026} / 12 / 17} + 10h;
// Minutes and seconds are set here, unlike above, so the expected 10:30:05Z also checks that a
// one-digit field is padded.
constexpr auto kExpires = sys_days{std::chrono::year{2027} / 12 / 17} + 10h + 30min + 5s;

// The starting point that the invalid and the noted report alter. problem and notes keep their
// defaults, which come out as a null problem and an empty list.
ps::SignatureReport valid_report() {
  return {.verdict = ps::Verdict::valid,
          .signer = "CN=Foldmix Test Signer",
          .expires = kExpires,
          .key_fingerprint = "ab12",
          .signed_at = kSignedAt};
}

ps::SignatureReport invalid_report() {
  ps::SignatureReport report = valid_report();
  report.verdict = ps::Verdict::invalid;
  // Only the detail: the words `The package's signature does not hold:` are put before it when the
  // answer is made.
  report.problem = "the file js/main.js does not match its signature";
  report.signed_at.reset();
  return report;
}

// The signer and the times left unset come out as null in the JSON and as `none` in the text.
ps::SignatureReport unsigned_report() { return {.verdict = ps::Verdict::unsigned_package}; }

// Accepted with SHA-1, its timestamp's time not counted.
ps::SignatureReport noted_report() {
  ps::SignatureReport report = valid_report();
  report.signed_at.reset();
  // Both notes are printed in this order. The expected texts spell them out, so new wording in the
  // constants has to be copied there.
  report.notes = {std::string(ps::kSha1Note), std::string(ps::kUntrustedTimestampNote)};
  return report;
}

constexpr std::string_view kNoDetached = "No detached signature came with it (none came with it)";
// Begins with a line feed because it is appended to the `Pinned key` line. It is expected only
// where the pin result is nullopt, and only in the text form.
const std::string kUnpinnedWarning = "\nWarning: This build pins no vendor key: it does not check who signed packages";

// A verification holds the report, whether a pinned key signed the package (nullopt when the build
// pins none) and the reason the pins gave. fails is what reports_failure must return.
struct VerdictCase {
  std::string_view name;
  PackageVerification verification;
  std::string json;
  std::string text;
  bool fails;
};

// EXPECT_NE is used because GoogleTest's ASSERT macros need a function that returns void, and this
// one returns a reference.
const Subcommand& verify_subcommand() {
  const Subcommand* verify = find_subcommand("verify");
  EXPECT_NE(verify, nullptr);
  return *verify;
}

// Success needs a valid signature and a pin result that is not false: valid with nullopt passes,
// valid with false fails. An unsigned package fails even when the pin result is true.
TEST(CliVerify, AnswerTextAndExitStatusForEachVerdict) {
  // Both shared pieces stop right before the pin result, so a row can add null, true or false and
  // what follows.
  const std::string valid_text =
      "Signed: yes\nValid: yes\nSigner: CN=Foldmix Test Signer\nTimestamp: 2026-12-17T10:00:00Z\n"
      "Expires: 2027-12-17T10:30:05Z\nPinned key: ";
  const std::string valid_json =
      R"({"signed":true,"valid":true,"signer":"CN=Foldmix Test Signer","timestamp":"2026-12-17T10:00:00Z",)"
      R"("expires":"2027-12-17T10:30:05Z","pinned":)";
  const std::vector<VerdictCase> cases{
      {"valid, nothing pinned", {valid_report(), std::nullopt, ""}, valid_json + R"(null,"problem":null,"notes":[]})",
       valid_text + "not pinned in this build" + kUnpinnedWarning, false},
      {"valid, a pinned key signed it", {valid_report(), true, ""}, valid_json + R"(true,"problem":null,"notes":[]})",
       valid_text + "matches a key this build pins", false},
      {"valid with notes",
       {noted_report(), true, ""},
       R"({"signed":true,"valid":true,"signer":"CN=Foldmix Test Signer","timestamp":null,)"
       R"("expires":"2027-12-17T10:30:05Z","pinned":true,"problem":null,)"
       R"("notes":["signed with SHA-1","timestamped by an authority this build does not trust"]})",
       "Signed: yes\nValid: yes\nSigner: CN=Foldmix Test Signer\nTimestamp: none\nExpires: 2027-12-17T10:30:05Z\n"
       "Pinned key: matches a key this build pins\nNote: signed with SHA-1\n"
       "Note: timestamped by an authority this build does not trust",
       false},
      {"valid, no pinned key signed it",
       {valid_report(), false, std::string(kNoDetached)},
       valid_json + R"(false,"problem":")" + std::string(kNoDetached) + R"(","notes":[]})",
       valid_text + "matches no key this build pins\nProblem: " + std::string(kNoDetached), true},
      // The signature's own fault comes first; the pins' reason is not shown.
      {"a file altered",
       {invalid_report(), false, "Its signer's key ab12 is not one this build pins"},
       R"({"signed":true,"valid":false,"signer":"CN=Foldmix Test Signer","timestamp":null,)"
       R"("expires":"2027-12-17T10:30:05Z","pinned":false,)"
       R"("problem":"The package's signature does not hold: the file js/main.js does not match its signature",)"
       R"("notes":[]})",
       "Signed: yes\nValid: no\nSigner: CN=Foldmix Test Signer\nTimestamp: none\nExpires: 2027-12-17T10:30:05Z\n"
       "Pinned key: matches no key this build pins\n"
       "Problem: The package's signature does not hold: the file js/main.js does not match its signature",
       true},
      // An install would take it, but it is not signed: no problem, still a failure.
      {"unsigned, nothing pinned",
       {unsigned_report(), std::nullopt, ""},
       R"({"signed":false,"valid":false,"signer":null,"timestamp":null,"expires":null,"pinned":null,"problem":null,)"
       R"("notes":[]})",
       "Signed: no\nValid: no\nSigner: none\nTimestamp: none\nExpires: none\nPinned key: not pinned in this build" +
           kUnpinnedWarning,
       true},
      {"unsigned, a pinned key signed it beside it",
       {unsigned_report(), true, ""},
       R"({"signed":false,"valid":false,"signer":null,"timestamp":null,"expires":null,"pinned":true,"problem":null,)"
       R"("notes":[]})",
       "Signed: no\nValid: no\nSigner: none\nTimestamp: none\nExpires: none\n"
       "Pinned key: matches a key this build pins",
       true},
  };
  const Subcommand& verify = verify_subcommand();
  for (const auto& c : cases) {
    // The text and the failure result are both worked out from this JSON answer, not from the
    // PackageVerification, so whatever they need must be in it.
    const ordered_json answer = verification_json(c.verification);
    EXPECT_EQ(answer_text(verify, answer, true), c.json + "\n") << c.name;
    EXPECT_EQ(answer_text(verify, answer, false), c.text + "\n") << c.name;
    EXPECT_EQ(verify.reports_failure(answer), c.fails) << c.name;
  }
}

TEST(CliVerify, APackageThatCannotBeReadStillAnswersWithItsProblem) {
  const std::string error = "Failed to read ZXP archive: Unrecognized archive format";
  EXPECT_EQ(unreadable_package_json(error, false).dump(),
            R"({"signed":false,"valid":false,"signer":null,"timestamp":null,"expires":null,"pinned":null,)"
            R"("problem":"Failed to read ZXP archive: Unrecognized archive format","notes":[]})");
  // The second argument says whether the build pins keys. With pins, an unreadable package matched
  // none of them, so pinned is false; without pins it stays null.
  EXPECT_EQ(unreadable_package_json(error, true)["pinned"], false);
  EXPECT_TRUE(verification_fails(unreadable_package_json(error, false)));
  // The subcommand's hook answers for this build's pins.
  const ordered_json answer = verify_subcommand().failure_answer(error);
  EXPECT_EQ(answer["problem"], error);
  // Compared with the build's own pins and not with a fixed value, so the test holds for builds
  // with and without them.
  EXPECT_EQ(answer["pinned"].is_null(), !installer::build_package_pins().any());
}

// A certificate's subject comes from the package: in the text each control
// character is shown escaped, in the JSON it is a \u escape.
TEST(CliVerify, WhatThePackageSaysReachesATerminalAsTextOnly) {
  ps::SignatureReport report = valid_report();
  // ESC ]0; starts a sequence that sets the window title, and C2 9B is the single-character form
  // of ESC [. The literal is split because the 2 would be read as part of the hex escape.
  report.signer = "CN=Evil\x1b]0;owned\x07\xC2\x9B" "2J";
  const ordered_json answer = verification_json({report, std::nullopt, ""});
  const Subcommand& verify = verify_subcommand();
  // terminal_text runs over the finished answer. The text searched for ends with the line feed
  // right after the signer, so that break is the layout's own.
  const std::string text = terminal_text(answer_text(verify, answer, false));
  EXPECT_NE(text.find("Signer: CN=Evil\\x1b]0;owned\\x07\\xc2\\x9b2J\n"), std::string::npos) << text;
  const std::string json = answer_text(verify, answer, true);
  EXPECT_NE(json.find(R"("signer":"CN=Evil\u001b]0;owned\u0007\u009b2J")"), std::string::npos) << json;
  EXPECT_EQ(terminal_text(json), json);
}

// The local time zone is the process's TZ: a child's of its own.
TEST(CliVerify, TimesAreWrittenInUtcWhateverTheLocalTimeZone) {
  // In POSIX notation XST-9 lies nine hours ahead of UTC, the sign being reversed, so a conversion
  // to local time would give 19:00:00 for 10:00:00.
  const std::string times = testing::in_child_with_environment({{"TZ", "XST-9"}}, [] {
    // Adding 999ms must still give second 05: fractions are cut, not rounded. The last time is one
    // second before the epoch, which makes its count negative.
    return rfc3339_utc(kSignedAt) + " " + rfc3339_utc(kExpires + 999ms) + " " +
           rfc3339_utc(sys_days{std::chrono::year{1969} / 12 / 31} + 23h + 59min + 59s);
  });
  EXPECT_EQ(times, "2026-12-17T10:00:00Z 2027-12-17T10:30:05Z 1969-12-31T23:59:59Z");
}

// Neither a FIFO (which would hold the run waiting for a writer) nor a
// folder is read; nothing is made in the home folder.
TEST(CliVerify, OnlyARegularFileIsReadAndNothingIsWritten) {
  const testing::SandboxHome home;
  // Holds the FIFO outside home; inside it, the emptiness check at the end could not pass.
  const testing::TempDir dir;
  const std::filesystem::path fifo = dir.path() / "package.zxp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A missing file carries the system's message, while the FIFO and the folder share one text,
  // since both exist but are not regular files.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases{
      {fifo, "Failed to open ZXP file " + fifo.string() + ": not a regular file"},
      {dir.path(), "Failed to open ZXP file " + dir.path().string() + ": not a regular file"},
      {dir.path() / "missing.zxp",
       "Failed to open ZXP file " + (dir.path() / "missing.zxp").string() + ": No such file or directory"},
  };
  for (const auto& [file, error] : cases) {
    CommandLine command_line{.subcommand = &verify_subcommand(), .file = file.string()};
    auto answer = execute(command_line, commands::Context{});
    // execute returns the plain error text; the answer with nulls is made by the failure_answer
    // hook tested above.
    ASSERT_FALSE(answer) << file;
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
}  // namespace foldmix::cli
