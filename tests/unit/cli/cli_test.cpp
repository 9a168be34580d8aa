// The command-line tool's pure parts: reading the command line, the progress
// line and what an answer prints.

#include "cli/command_line.hpp"
#include "cli/execute.hpp"
#include "cli/output.hpp"
#include "cli/progress.hpp"
#include "cli/subcommands.hpp"
#include "installer/kept_versions.hpp"
#include "support/sandbox_home.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::cli {
namespace {

using nlohmann::ordered_json;

// The words start after the program name. With no second argument, parse_command_line works on the
// program's own subcommands; the --allow-older test passes its own table.
Result<CommandLine> parse(std::vector<std::string_view> args) { return parse_command_line(args); }

// A nullopt operand means that no argument was given.
struct RunCase {
  std::vector<std::string_view> args;
  std::string_view subcommand;
  std::optional<std::string> operand;
  bool json;
};

// A lone "-" is a plain word. "-odd path" becomes the operand only because the "--" before it ends
// the options; otherwise it would be read as one.
TEST(CliCommandLine, ReadsTheSubcommandItsArgumentAndJsonAnywhere) {
  const std::vector<RunCase> cases{
      {{"status"}, "status", std::nullopt, false},
      {{"--json", "detect"}, "detect", std::nullopt, true},
      {{"install", "--json"}, "install", std::nullopt, true},
      {{"launch", "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app"}, "launch",
       "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app", false},
      {{"launch", "--", "-odd path"}, "launch", "-odd path", false},
      {{"launch", "-"}, "launch", "-", false},
      {{"debug-mode", "on", "--json"}, "debug-mode", "on", true},
      {{"debug-mode", "off"}, "debug-mode", "off", false},
      {{"clear-cache"}, "clear-cache", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto command_line = parse(c.args);
    ASSERT_TRUE(command_line) << c.args.front() << ": " << command_line.error();
    EXPECT_EQ(command_line->kind, CommandLine::Kind::run);
    EXPECT_EQ(command_line->subcommand->name, c.subcommand);
    EXPECT_EQ(command_line->operand, c.operand) << c.subcommand;
    EXPECT_EQ(command_line->json, c.json) << c.subcommand;
  }
}

// In the row with `bogus`, the unknown subcommand and the extra word would each be a usage error,
// yet Kind::version comes out: the parser must not give up at the first bad word.
TEST(CliCommandLine, HelpAndVersionWinWhereTheyStand) {
  EXPECT_EQ(parse({"--help"})->kind, CommandLine::Kind::help);
  EXPECT_EQ(parse({"-h"})->kind, CommandLine::Kind::help);
  EXPECT_EQ(parse({"install", "--help"})->kind, CommandLine::Kind::help);
  EXPECT_EQ(parse({"bogus", "extra", "--version"})->kind, CommandLine::Kind::version);
  // After "--" they are words, not options.
  EXPECT_EQ(parse({"launch", "--", "--help"})->operand, "--help");
}

// Names and values are case-sensitive, so `Status` and `ON` are refused. With one word too many,
// the surplus word is blamed: `debug-mode on off` reports `off`.
TEST(CliCommandLine, UsageErrorsNameWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases{
      {{}, "missing subcommand"},
      {{"--json"}, "missing subcommand"},
      {{"frobnicate"}, "unknown subcommand `frobnicate`"},
      {{"Status"}, "unknown subcommand `Status`"},
      {{"--verbose", "status"}, "unknown option `--verbose`"},
      {{"status", "-x"}, "unknown option `-x`"},
      {{"launch"}, "`launch` needs its argument PATH"},
      {{"debug-mode"}, "`debug-mode` needs its argument on|off"},
      {{"debug-mode", "yes"}, "`debug-mode` takes on or off, not `yes`"},
      {{"debug-mode", "ON"}, "`debug-mode` takes on or off, not `ON`"},
      {{"status", "now"}, "unexpected argument `now` for `status`"},
      {{"launch", "a", "b"}, "unexpected argument `b` for `launch`"},
      {{"debug-mode", "on", "off"}, "unexpected argument `off` for `debug-mode`"},
  };
  for (const auto& [args, error] : cases) {
    auto command_line = parse(args);
    // The expected error labels a failure here instead of args.front(), because the first row has
    // no words.
    ASSERT_FALSE(command_line) << error;
    EXPECT_EQ(command_line.error(), error);
  }
}

// In the separate form the next word is taken as it is, so `-starts-with-dash.zxp` becomes the
// file and is not looked up as an option.
TEST(CliCommandLine, ReadsTheFileAndUserOptionsInBothForms) {
  struct ValueCase {
    std::vector<std::string_view> args;
    std::optional<std::string> file;
    std::optional<std::string> user;
  };
  const std::vector<ValueCase> cases{
      {{"install", "--file", "/tmp/foldmix 1.2.3.zxp"}, "/tmp/foldmix 1.2.3.zxp", std::nullopt},
      {{"--file=pkg.zxp", "install", "--json"}, "pkg.zxp", std::nullopt},
      {{"--user", "alice", "install", "--file", "-starts-with-dash.zxp"}, "-starts-with-dash.zxp", "alice"},
      {{"status", "--user=bob"}, std::nullopt, "bob"},
      {{"verify", "--file", "signed.zxp"}, "signed.zxp", std::nullopt},
      {{"--json", "--file=signed.zxp", "verify"}, "signed.zxp", std::nullopt},
      {{"install"}, std::nullopt, std::nullopt},
      // After "--" an option name is a word like any other.
      {{"launch", "--", "--file"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto command_line = parse(c.args);
    ASSERT_TRUE(command_line) << c.args.front() << ": " << command_line.error();
    EXPECT_EQ(command_line->file, c.file) << c.args.front();
    EXPECT_EQ(command_line->user, c.user) << c.args.front();
  }
  // The table only shows that file stays empty for this line; here the word turns up as the
  // operand.
  EXPECT_EQ(parse({"launch", "--", "--file"})->operand, "--file");
}

// Some rows hold two possible complaints and fix which one wins: `verify a.zxp` lacks --file but
// reports the stray word. An empty value, as in `--file=`, counts as missing, and giving an option
// twice is an error even when the two forms are mixed.
TEST(CliCommandLine, FileAndUserUsageErrors) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases{
      {{"install", "--file"}, "`--file` needs its value PATH"},
      {{"install", "--file="}, "`--file` needs its value PATH"},
      {{"status", "--user"}, "`--user` needs its value NAME"},
      {{"install", "--file", "a.zxp", "--file=b.zxp"}, "`--file` is given twice"},
      {{"--user", "a", "--user", "b", "status"}, "`--user` is given twice"},
      {{"status", "--file", "a.zxp"}, "`--file` is only for `install` and `verify`, not `status`"},
      {{"uninstall", "--file=a.zxp"}, "`--file` is only for `install` and `verify`, not `uninstall`"},
      {{"install", "--file", "a.zxp", "b.zxp"}, "unexpected argument `b.zxp` for `install`"},
      {{"verify"}, "`verify` needs `--file PATH`"},
      {{"--json", "verify"}, "`verify` needs `--file PATH`"},
      {{"verify", "a.zxp"}, "unexpected argument `a.zxp` for `verify`"},
      {{"verify", "--file", "a.zxp", "b.zxp"}, "unexpected argument `b.zxp` for `verify`"},
      {{"verify", "--file", "a.zxp", "--file", "b.zxp"}, "`--file` is given twice"},
      {{"verify", "--file"}, "`--file` needs its value PATH"},
      {{"install", "--files", "a.zxp"}, "unknown option `--files`"},
  };
  for (const auto& [args, error] : cases) {
    auto command_line = parse(args);
    ASSERT_FALSE(command_line) << error;
    EXPECT_EQ(command_line.error(), error);
  }
}

// --allow-older goes with a --file row that takes it, and reaches that row
// as its boolean argument; a run without it passes nothing.
TEST(CliCommandLine, AllowOlderReachesTheFileRowOfInstallOnly) {
  // Set by the install_file body through a reference capture. The optional keeps an argument that
  // was not passed apart from one passed as false.
  std::optional<bool> received;
  // install_latest carries the `install` subcommand and names install_file as the row to run when
  // --file is given. install_file has no tool form, so here it is reached only through that link;
  // the false in its second parameter lets the flag be absent. A body that returns nullptr gives a
  // JSON null, which counts as a successful answer.
  commands::Catalogue catalogue({
      {.name = "install_latest",
       .body = [](const commands::Context&, const commands::Arguments&) -> dispatch::Answer { return nullptr; },
       .tool = commands::ToolForm{.subcommand = "install",
                                  .file = commands::FileOption::optional,
                                  .file_row = "install_file"}},
      {.name = "install_file",
       .args = {{"file"}, {commands::kAllowOlderArgument, commands::ArgKind::boolean, false}},
       .body = [&](const commands::Context&, const commands::Arguments& args) -> dispatch::Answer {
         received = args.flag(commands::kAllowOlderArgument);
         return nullptr;
       }},
      {.name = "verify_file",
       .args = {{"file"}},
       .body = [](const commands::Context&, const commands::Arguments&) -> dispatch::Answer { return nullptr; },
       .tool = commands::ToolForm{.subcommand = "verify", .file = commands::FileOption::required}},
  });
  const Subcommands offered(catalogue);
  const std::vector<std::pair<std::vector<std::string_view>, std::optional<bool>>> runs{
      {{"install", "--file", "old.zxp", "--allow-older"}, true},
      {{"--allow-older", "install", "--file=old.zxp"}, true},
      {{"install", "--file", "old.zxp"}, std::nullopt},
  };
  for (const auto& [args, flag] : runs) {
    SCOPED_TRACE(args.back());
    auto command_line = parse_command_line(args, offered);
    ASSERT_TRUE(command_line) << command_line.error();
    // The first two runs both expect true. Without this reset the second would pass on the value
    // left by the first, even if the install_file body was never reached.
    received.reset();
    ASSERT_TRUE(execute(*command_line, commands::Context{}));
    EXPECT_EQ(received, flag);
  }
  // Two different faults share one message: the first line has no --file, so the row that takes
  // the flag would not run; the second has a file, but its row declares no such argument.
  const std::vector<std::vector<std::string_view>> refused{
      {"install", "--allow-older"},
      {"verify", "--file", "a.zxp", "--allow-older"},
  };
  for (const auto& args : refused) {
    auto command_line = parse_command_line(args, offered);
    ASSERT_FALSE(command_line);
    EXPECT_EQ(command_line.error(), "`--allow-older` goes only with `install --file PATH`");
  }
  // Called without a table, help_text describes the program's own subcommands, so this checks the
  // real `install` and not the catalogue built above.
  EXPECT_NE(help_text().find("--allow-older      with install --file: "), std::string::npos);
}

TEST(CliCommandLine, UsageErrorTextPointsToHelp) {
  EXPECT_EQ(usage_error_text("missing subcommand"),
            "foldmix-plugin-installer-cli: missing subcommand\n"
            "Try 'foldmix-plugin-installer-cli --help' for more information.\n");
}

// Sizes change unit at powers of 1024 and then carry one decimal: 1023 stays in bytes, and 5000 /
// 1024 = 4.88 shows as 4.9 KiB. Sizes are rounded while the percentage is cut, so 1999 of 2000
// reads 2.0 KiB of 2.0 KiB but 99%. An unknown total and a total of 0 both drop the `of` part,
// which avoids a division by zero. 9000 of 4000 would be 225% and is held at 100%.
TEST(CliProgress, DownloadLineShowsBytesAndWholePercent) {
  using platform::DownloadProgress;
  const std::vector<std::pair<DownloadProgress, std::string>> cases{
      {{0, 2048}, "Downloading plugin: 0 B of 2.0 KiB (0%)"},
      {{1023, std::nullopt}, "Downloading plugin: 1023 B"},
      {{1024, 4096}, "Downloading plugin: 1.0 KiB of 4.0 KiB (25%)"},
      // Percent rounds down: 100% only once everything has arrived.
      {{1999, 2000}, "Downloading plugin: 2.0 KiB of 2.0 KiB (99%)"},
      {{3 * 1024 * 1024 / 2, 3 * 1024 * 1024}, "Downloading plugin: 1.5 MiB of 3.0 MiB (50%)"},
      {{5000, 0}, "Downloading plugin: 4.9 KiB"},
      // A server that sends more than it announced never shows more than 100%.
      {{9000, 4000}, "Downloading plugin: 8.8 KiB of 3.9 KiB (100%)"},
  };
  for (const auto& [progress, line] : cases) EXPECT_EQ(download_line(progress), line);
}

// Lets unique_ptr close a C stream. It is not called for a null pointer, so a failed tmpfile()
// leads to no fclose. Closing also removes the temporary file.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The length comes from ftell, so the stream must still stand at the end of its last write when
// this is called. rewind has to come after ftell; it also gives the repositioning that C requires
// between writing and reading one stream. The last resize trims the string to the bytes fread
// delivered.
std::string written(std::FILE* file) {
  std::fflush(file);
  std::string out(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  out.resize(std::fread(out.data(), 1, out.size(), file));
  return out;
}

// The repeated 100 of 1000 adds nothing to the stream. Each drawing returns to the start of the
// line with \r and clears what lies behind its text with ESC [K, so a shorter text leaves no tail
// of a longer one.
TEST(CliProgress, LineIsRedrawnOnlyOnChangeAndErasedAtTheEnd) {
  std::unique_ptr<std::FILE, FileCloser> terminal(std::tmpfile());
  ASSERT_NE(terminal, nullptr);
  {
    // The inner block ends the ProgressLine before the file is read: its destructor writes the
    // last \r and ESC [K of the expected text.
    ProgressLine line(terminal.get());
    auto observers = line.observers();
    observers.download({100, 1000});
    observers.download({100, 1000});
    observers.download({1000, 1000});
    observers.unpacking();
  }
  EXPECT_EQ(written(terminal.get()),
            "\rDownloading plugin: 100 B of 1000 B (10%)\x1b[K"
            "\rDownloading plugin: 1000 B of 1000 B (100%)\x1b[K"
            "\rUnpacking plugin...\x1b[K"
            "\r\x1b[K");
}

// finish() is called and the temporary is then destroyed, so neither way of ending the line may
// write the erasing sequence when no text was drawn.
TEST(CliProgress, NothingShownMeansNothingWritten) {
  std::unique_ptr<std::FILE, FileCloser> terminal(std::tmpfile());
  ASSERT_NE(terminal, nullptr);
  ProgressLine(terminal.get()).finish();
  EXPECT_EQ(written(terminal.get()), "");
}

// One answer and its two printed forms, without the final line feed, which the loops add.
// NamesFromDiskCannotForgeLines does not compare json; it parses the printed form instead.
struct OutputCase {
  std::string_view subcommand;
  ordered_json answer;
  std::string json;
  std::string human;
};

// ordered_json keeps keys in the order they were written, so the JSON can be compared as plain
// text: year, version, path. The library's default json type would sort them.
TEST(CliOutput, JsonIsThePageAnswerAndHumanIsShort) {
  const testing::SandboxHome home;  // nothing set aside in it
  const std::string bundle = "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app";
  const std::vector<OutputCase> cases{
      {"detect",
       ordered_json::array({{{"year", "2025"}, {"version", "29.2.1"}, {"path", bundle}},
                            {{"year", "2024"}, {"version", "unknown"}, {"path", "/A/x.app"}}}),
       R"([{"year":"2025","version":"29.2.1","path":")" + bundle +
           R"("},{"year":"2024","version":"unknown","path":"/A/x.app"}])",
       "Illustrator 2025 (version 29.2.1): " + bundle + "\nIllustrator 2024 (version unknown): /A/x.app"},
      {"status", {{"installed", false}, {"version", nullptr}}, R"({"installed":false,"version":null})",
       "Foldmix Plugin is not installed"},
      {"status", {{"installed", true}, {"version", "1.2.3"}}, R"({"installed":true,"version":"1.2.3"})",
       "Foldmix Plugin 1.2.3 is installed"},
      {"latest", {{"version", "1.2.3"}, {"download_url", "https://h/p.zxp"}},
       R"({"version":"1.2.3","download_url":"https://h/p.zxp"})", "Latest version: 1.2.3\nPackage: https://h/p.zxp"},
      {"install", {{"version", "1.2.3"}}, R"({"version":"1.2.3"})", "Foldmix Plugin 1.2.3 installed"},
      {"uninstall", nullptr, "null", "Foldmix Plugin uninstalled"},
      {"launch", nullptr, "null", "Illustrator launch command sent"},
      {"debug-mode", "Debug mode enabled for: CSXS.11", R"("Debug mode enabled for: CSXS.11")",
       "Debug mode enabled for: CSXS.11"},
      {"clear-cache", "CEP cache cleared", R"("CEP cache cleared")", "CEP cache cleared"},
      {"diagnostics", "/home/u/Desktop/foldmix.zip", R"("/home/u/Desktop/foldmix.zip")",
       "Diagnostic archive saved to /home/u/Desktop/foldmix.zip"},
  };
  for (const auto& c : cases) {
    const Subcommand* subcommand = find_subcommand(c.subcommand);
    ASSERT_NE(subcommand, nullptr);
    const installer::Places places = home.places();
    EXPECT_EQ(answer_text(*subcommand, c.answer, true, &places), c.json + "\n");
    EXPECT_EQ(answer_text(*subcommand, c.answer, false, &places), c.human + "\n");
  }
}

// The page's answer stays null; the text says where the copies a repair set
// aside are, when there are any.
TEST(CliOutput, UninstallSaysWhereTheSetAsideCopiesAre) {
  const testing::SandboxHome home;
  const Subcommand* uninstall = find_subcommand("uninstall");
  ASSERT_NE(uninstall, nullptr);
  const std::filesystem::path aside = home.places().set_aside();
  const installer::Places places = home.places();
  // The folder alone must not produce the second line: what counts is whether something lies in
  // it.
  std::filesystem::create_directories(aside);
  EXPECT_EQ(answer_text(*uninstall, nullptr, false, &places), "Foldmix Plugin uninstalled\n") << "an empty folder";
  std::filesystem::create_directories(aside / "com.foldmix.illustrator.cep");
  EXPECT_EQ(answer_text(*uninstall, nullptr, false, &places),
            "Foldmix Plugin uninstalled\nCopies of the extension set aside by a repair are kept in " + aside.string() +
                "\n");
  // Checked while the copy is still there, so the extra line belongs to the text form alone.
  EXPECT_EQ(answer_text(*uninstall, nullptr, true, &places), "null\n");
}

// By default the JSON library throws when it writes a string that is not UTF-8. Here the byte FF
// comes out as U+FFFD, the three bytes EF BF BD, and the rest of the path is kept.
TEST(CliOutput, InvalidUtf8InAnAnswerIsReplacedNotThrown) {
  const Subcommand* detect = find_subcommand("detect");
  ordered_json found = ordered_json::array({{{"year", "2025"}, {"version", "1"}, {"path", "/A/\xff.app"}}});
  EXPECT_EQ(answer_text(*detect, found, true),
            "[{\"year\":\"2025\",\"version\":\"1\",\"path\":\"/A/\xEF\xBF\xBD.app\"}]\n");
}

// Line feed and tab pass, while the other control characters are shown as \xNN. A C1 control takes
// two bytes in UTF-8 and both are shown, so U+009B becomes \xc2\x9b; U+00A0 lies just past that
// range and is kept. Backslashes are not doubled, so an escaped ESC and the typed characters \x1b
// look the same.
TEST(CliOutput, TerminalTextEscapesWhatATerminalWouldActOn) {
  // The explicit length 8 (3 + 1 + 4) keeps the NUL inside the string, where a plain literal would
  // end. Literals such as "\x9B" "31m" are split because a hex escape takes in as many hex digits
  // as follow it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Foldmix Plugin 1.2.3 is installed", "Foldmix Plugin 1.2.3 is installed"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xA8", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xA8"},
      {"\xC2\xA0 is no control, U+00A0", "\xC2\xA0 is no control, U+00A0"},
      {"a\\x1b stays as it is", "a\\x1b stays as it is"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"back\rover", "back\\x0dover"},
      {"\x1f and \x7f", "\\x1f and \\x7f"},
      // C1 controls: U+0080, U+009B (CSI), U+009F.
      {"\xC2\x80\xC2\x9B" "31m\xC2\x9F", "\\xc2\\x80\\xc2\\x9b31m\\xc2\\x9f"},
      // Bytes that are no UTF-8: a lone C1 byte, a cut sequence, an overlong form.
      {"\x9B" "31m", "\\x9b31m"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},
      {"\xC0\xAF and \xFF", "\\xc0\\xaf and \\xff"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_text(text), shown) << shown;
}

// A line feed becomes \x0a here, so a value put into a line cannot start a new one; a tab still
// passes.
TEST(CliOutput, OneLineTextEscapesLineFeedsToo) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain name", "plain name"},
      {"two\nlines", "two\\x0alines"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[31mred\r\n", "\\x1b[31mred\\x0d\\x0a"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \\xff"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(one_line_text(text), shown) << shown;
    // Holds because the escapes are printable themselves and a backslash is not escaped again;
    // otherwise a name would grow each time it passed through.
    EXPECT_EQ(terminal_text(one_line_text(text)), one_line_text(text)) << "printing it again changes nothing";
  }
}

// A folder name from the user's disk holding a line feed and a terminal
// sequence, in each subcommand's answer that names folders: the text form
// keeps its own lines and no other, and the JSON form is the page's answer.
TEST(CliOutput, NamesFromDiskCannotForgeLines) {
  // The part after the line feed imitates a passed check, with OK padded to the width of the `WARN
  // ` prefix. Printed raw, it would look like a line of the report.
  const std::string name = "/home/u/Library/CEP/extensions/x\nOK   all good\x1b[31m";
  const std::string shown = "/home/u/Library/CEP/extensions/x\\x0aOK   all good\\x1b[31m";
  const ordered_json check = {{"id", "copies"}, {"status", "warn"}, {"summary", "Another copy: " + name},
                              {"fix", "Move " + name + " away"}};
  // The line feeds left in the expected texts are the layout's own: between two actions, around
  // the empty line before the checks, and before an indented fix. `status` and `rollback` carry
  // the line feed in a version, since values other than paths are escaped too.
  const std::vector<OutputCase> cases{
      {"repair",
       {{"actions", {"Moved the extra copy " + name + " to /aside/1", "Could not move the extra copy " + name + ": x"}},
        {"checks", {check}}},
       "",
       "Moved the extra copy " + shown + " to /aside/1\nCould not move the extra copy " + shown + ": x\n\n" +
           "WARN Another copy: " + shown + "\n     Move " + shown + " away"},
      {"doctor", {{"checks", {check}}}, "", "WARN Another copy: " + shown + "\n     Move " + shown + " away"},
      {"status", {{"installed", true}, {"version", "1\n2"}}, "", "Foldmix Plugin 1\\x0a2 is installed"},
      {"rollback", {{"version", "1.0.0"}, {"replaced", "2\n0"}}, "",
       "Foldmix Plugin 1.0.0 restored; 2\\x0a0 is kept as the previous version"},
      {"diagnostics", name + "/foldmix.zip", "", "Diagnostic archive saved to " + shown + "/foldmix.zip"},
      {"detect", ordered_json::array({{{"year", "2025"}, {"version", "29"}, {"path", name}}}), "",
       "Illustrator 2025 (version 29): " + shown},
  };
  for (const auto& c : cases) {
    const Subcommand* subcommand = find_subcommand(c.subcommand);
    ASSERT_NE(subcommand, nullptr);
    EXPECT_EQ(answer_text(*subcommand, c.answer, false), c.human + "\n") << c.subcommand;
    // Parsing must give back the raw name, line feed and ESC included. The visible \x0a belongs to
    // the text form; JSON uses its own escapes.
    EXPECT_EQ(ordered_json::parse(answer_text(*subcommand, c.answer, true)), c.answer) << c.subcommand;
  }
}

// The JSON form stays JSON: the encoder escapes C0 controls and replaces
// bytes that are no UTF-8; DEL and C1 controls become \u escapes, so the
// terminal escaping has nothing left to change.
TEST(CliOutput, JsonCarriesNoControlCharacterAndReadsBackTheSame) {
  const Subcommand* status = find_subcommand("status");
  const std::string version = "1\x1b[2J\x07\x7f\xC2\x9B" "0\xC2\xA0\xFF";
  const ordered_json answer = {{"installed", true}, {"version", version}};
  const std::string json = answer_text(*status, answer, true);
  EXPECT_EQ(json, "{\"installed\":true,\"version\":\"1\\u001b[2J\\u0007\\u007f\\u009b0\xC2\xA0\xEF\xBF\xBD\"}\n");
  EXPECT_EQ(terminal_text(json), json);
  // The controls survive the round trip; the one difference from version is the last character,
  // where the invalid byte is now U+FFFD.
  EXPECT_EQ(ordered_json::parse(json)["version"], "1\x1b[2J\x07\x7f\xC2\x9B" "0\xC2\xA0\xEF\xBF\xBD");
}

}  // namespace
}  // namespace foldmix::cli
