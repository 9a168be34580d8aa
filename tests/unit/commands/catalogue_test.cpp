// The catalogue of operations: a row added to a catalogue reaches the page's
// table and the tool's subcommands with nothing else touched; arguments are
// decoded in one place with the page's texts; every subcommand logs its
// operation's entry line.

#include "cli/command_line.hpp"
#include "cli/execute.hpp"
#include "commands/catalogue.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace foldmix::commands {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;

// take() hands over the collected records and empties the log, so each call sees only what was
// logged since the last one. Records of other targets and levels are dropped for good.
std::vector<std::string> info_lines(std::string_view target) {
  std::vector<std::string> lines;
  for (const auto& record : testing::captured_log().take())
    if (record.target == target && record.level == logging::Level::Info) lines.push_back(record.message);
  return lines;
}

// An operation only the test build has: one row and its body.
Row echo_row() {
  // Both ways in fill the one parameter: the page by its key, the tool through operand_key.
  // {words} in entry is replaced by the value when the line is logged. The body returns the
  // context's version too, which shows that the caller's Context arrived.
  return {.name = "echo_words",
          .args = {{"words"}},
          .entry = "Command: echo_words words={words}",
          .body = [](const Context& context, const Arguments& args) -> dispatch::Answer {
            return json{{"words", *args.text("words")}, {"version", context.version}};
          },
          .page = true,
          .tool = ToolForm{.subcommand = "echo", .summary = "say the words back", .operand = "WORDS",
                           .operand_key = "words"}};
}

class CatalogueTest : public ::testing::Test {
 protected:
  // Lines left in the captured log by an earlier test are thrown away first; the exact ElementsAre
  // checks would count them.
  void SetUp() override { testing::captured_log().take(); }

  // Adds to a copy, so the program's own catalogue stays without the row, as the end of the first
  // test checks.
  Catalogue extended() const {
    Catalogue with_echo = catalogue();
    with_echo.add(echo_row());
    return with_echo;
  }

  std::shared_ptr<const Context> context_ =
      std::make_shared<Context>(Context{.version = std::string(testing::kProgramVersion)});
};

TEST_F(CatalogueTest, ANewRowIsReachableFromThePageAndTheToolWithNothingElseTouched) {
  const Catalogue with_echo = extended();

  // The page: the table made from the catalogue runs it on the worker pool.
  asio::thread_pool pool(2);
  const dispatch::Dispatcher dispatcher(page_table(with_echo, context_), pool.get_executor());
  // The answer arrives through a callback on a pool thread, and the promise carries it back to the
  // test.
  std::promise<dispatch::Answer> answered;
  ASSERT_TRUE(dispatcher.dispatch("echo_words", {{"words", "hello"}},
                                  [&](dispatch::Answer answer) { answered.set_value(std::move(answer)); }));
  auto page_answer = answered.get_future();
  // A bounded wait turns a lost answer into a failure instead of a test that hangs.
  ASSERT_EQ(page_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = page_answer.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"words", "hello"}, {"version", testing::kProgramVersion}}));
  // Exactly one line is allowed, and reading it empties the log, so the check after the tool's run
  // sees only its own line.
  EXPECT_THAT(info_lines(logging::targets::commands), ElementsAre("Command: echo_words words=hello"));

  // The tool: a subcommand with its help line, its operand read, the same body.
  const cli::Subcommands offered(with_echo);
  EXPECT_THAT(cli::help_text(offered), ::testing::HasSubstr("  echo WORDS         say the words back\n"));
  // --json stands between the subcommand and its operand to show that it is not taken for WORDS.
  const std::string_view words[] = {"echo", "--json", "bye"};
  auto command_line = cli::parse_command_line(words, offered);
  ASSERT_TRUE(command_line) << command_line.error();
  answer = cli::execute(*command_line, *context_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["words"], "bye");
  EXPECT_THAT(info_lines(logging::targets::commands), ElementsAre("Command: echo_words words=bye"));

  // The program's own catalogue does not have it.
  EXPECT_EQ(cli::subcommands().find("echo"), nullptr);
  EXPECT_EQ(page_table(catalogue(), context_).find("echo_words"), nullptr);
}

TEST_F(CatalogueTest, EachSurfaceOffersTheRowsThatSaySo) {
  const auto page = page_table(catalogue(), context_);
  for (const char* name : {"detect_illustrator", "get_plugin_status", "fetch_latest_version", "install_plugin",
                           "uninstall_plugin", "launch_illustrator", "clear_cep_cache", "collect_diagnostics",
                           "write_log", "watch_extension"})
    EXPECT_NE(page.find(name), nullptr) << name;
  for (const char* name : {"check_installation", "repair_installation", "restore_previous_version", "set_debug_mode",
                           "verify_package", "install_from_file", "plugin:updater|check"})
    EXPECT_EQ(page.find(name), nullptr) << name;
  // ElementsAre also fixes the order of the updater calls. They are listed apart from the page's
  // table, in which the loop above does not find `plugin:updater|check`.
  EXPECT_THAT(updater_calls(catalogue()),
              ElementsAre("plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                          "plugin:updater|download_and_install"));
  // What must not be cut off by the program's end.
  for (const char* name : {"install_plugin", "uninstall_plugin"})
    EXPECT_EQ(page.entry(name)->on_exit, dispatch::OnExit::finish) << name;
  EXPECT_EQ(page.entry("get_plugin_status")->on_exit, dispatch::OnExit::abandon);
}

// Parameters are checked in their declared order and the first fault is reported: an empty object
// lacks both rid and onEvent, but only rid is named.
TEST_F(CatalogueTest, ArgumentsAreDecodedWithThePagesTexts) {
  // The false marks enable as optional; the other two must be present.
  const std::vector<Parameter> parameters{{"rid", ArgKind::u32}, {"onEvent", ArgKind::channel},
                                   {"enable", ArgKind::boolean, false}};
  struct Case {
    json args;
    std::string error;  // empty: decoded
  };
  // 4294967295 is the largest u32, and one more is refused, as are a negative number, a fraction
  // and a digit in a string. A null for the optional enable counts as absent. A channel is a
  // string made of the fixed prefix and an id: 9 gives Channel{9}, while id 0 or a bare "9" is
  // refused.
  const Case cases[] = {
      {{{"rid", 1}, {"onEvent", "__FOLDMIX_CHANNEL__:9"}}, ""},
      {{{"rid", 4294967295u}, {"onEvent", "__FOLDMIX_CHANNEL__:9"}, {"enable", nullptr}}, ""},
      {json::object(), "invalid args `rid` for command `op`: command op missing required key rid"},
      {{{"rid", -1}}, "invalid args `rid` for command `op`: invalid type: integer `-1`, expected u32"},
      {{{"rid", 4294967296u}}, "invalid args `rid` for command `op`: invalid type: integer `4294967296`, expected u32"},
      {{{"rid", 1.5}}, "invalid args `rid` for command `op`: invalid type: floating point `1.5`, expected u32"},
      {{{"rid", "1"}}, "invalid args `rid` for command `op`: invalid type: string \"1\", expected u32"},
      {{{"rid", 1}}, "invalid args `onEvent` for command `op`: command op missing required key onEvent"},
      {{{"rid", 1}, {"onEvent", "__FOLDMIX_CHANNEL__:0"}}, "invalid args `onEvent` for command `op`: not a Channel"},
      {{{"rid", 1}, {"onEvent", "9"}}, "invalid args `onEvent` for command `op`: not a Channel"},
      {{{"rid", 1}, {"onEvent", "__FOLDMIX_CHANNEL__:9"}, {"enable", "yes"}},
       "invalid args `enable` for command `op`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_arguments("op", parameters, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->number("rid"), c.args["rid"].get<std::uint32_t>());
      EXPECT_EQ(decoded->channel("onEvent"), dispatch::Channel{9});
      // The decoded rows leave enable out or set it to null; a row with true or false would need
      // its own expectation here.
      EXPECT_EQ(decoded->flag("enable"), std::nullopt);
    } else {
      ASSERT_FALSE(decoded) << c.args.dump();
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST_F(CatalogueTest, EveryToolSubcommandLogsItsOperationsEntryLine) {
  const testing::SandboxHome home;
  const testing::TempDir applications;
  // An empty folder serves as the applications folder, so the outcome does not depend on an
  // Illustrator installed on the machine.
  const Context context{.version = std::string(testing::kProgramVersion), .applications = applications.path()};
  // Operations that end quickly here (no Illustrator, nothing installed).
  struct Case {
    std::vector<std::string_view> words;
    std::string entry;
  };
  const Case cases[] = {
      {{"doctor"}, "Command: check_installation"},
      {{"rollback"}, "Command: restore_previous_version"},
      {{"debug-mode", "on"}, "Command: set_debug_mode enable=true"},
      {{"debug-mode", "off"}, "Command: set_debug_mode enable=false"},
      {{"status"}, "Command: get_plugin_status"},
      {{"clear-cache"}, "Command: clear_cep_cache"},
      {{"verify", "--file", "/nonexistent.zxp"}, "Command: verify_package file=/nonexistent.zxp"},
      {{"install", "--file", "/nonexistent.zxp"}, "Command: install_from_file file=/nonexistent.zxp"},
  };
  for (const auto& c : cases) {
    auto command_line = cli::parse_command_line(c.words);
    ASSERT_TRUE(command_line) << command_line.error();
    // The result is not looked at: the packages named above do not exist, and the entry line is
    // expected whether or not the operation succeeds.
    cli::execute(*command_line, context);
    // Contains and not ElementsAre, so that an operation may log further Info lines to the same
    // target.
    EXPECT_THAT(info_lines(logging::targets::commands), Contains(c.entry)) << c.words[0];
  }
  // And none goes without one.
  for (const auto& subcommand : cli::subcommands().all()) {
    // Covers the subcommands not run above, such as `uninstall` and `launch`. file_row is read for
    // each one, so it has to point to a row even where --file is not accepted.
    EXPECT_FALSE(subcommand.row->entry.empty()) << subcommand.name;
    EXPECT_FALSE(subcommand.file_row->entry.empty()) << subcommand.name;
  }
}

TEST_F(CatalogueTest, EntryLinesWriteTheArgumentsTheyName) {
  Row row = echo_row();
  Arguments args;
  // Set directly, without decoding, to bring in a byte that is no UTF-8; the line must show it as
  // U+FFFD.
  args.set("words", std::string("a\xff"));
  EXPECT_EQ(entry_line(row, args), "Command: echo_words words=a\xef\xbf\xbd");
  // An argument that the template does not name is left out without an error.
  row.entry = "Command: echo_words";
  EXPECT_EQ(entry_line(row, args), "Command: echo_words");
  // A placeholder with no matching argument becomes empty text, which is why the expected line
  // ends in a space.
  row.entry = "{words} and {missing}";
  EXPECT_EQ(entry_line(row, args), "a\xef\xbf\xbd and ");
}

}  // namespace
}  // namespace foldmix::commands
