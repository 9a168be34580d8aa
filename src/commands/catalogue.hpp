#pragma once

// The catalogue of operations: one row per operation the program offers
// anywhere - the page's commands, the command-line tool's subcommands, the
// menu's actions and the updater's calls. A surface only names rows: the
// page's dispatcher table, the tool's subcommands, the menu's items and the
// updater component are all made from here. Adding an operation is one row
// and its body.

#include "commands/arguments.hpp"
#include "commands/context.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/task_tracker.hpp"
#include "logging/targets.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::commands {

using Body = std::function<dispatch::Answer(const Context& context, const Arguments& args)>;

// Whether a subcommand takes `--file PATH`.
enum class FileOption { none, optional, required };

// How the command-line tool offers a row: the words a user types. How the
// answer is printed is the tool's own (cli/subcommands.cpp).
struct ToolForm {
  std::string_view subcommand;  // as typed: "clear-cache"
  std::string_view summary;     // one line for --help
  std::string_view operand;     // the one argument it takes ("PATH"), or empty for none
  std::string_view operand_key;  // the argument that receives the operand
  // The operand as the argument's JSON value, or the usage error;
  // nullptr: the operand's text as it is.
  Result<nlohmann::json> (*read_operand)(std::string_view operand) = nullptr;
  FileOption file = FileOption::none;
  // The row `--file PATH` runs instead of this one, with PATH as its `file`
  // argument; empty: this row gets it.
  std::string_view file_row;
};

struct Row {
  // The page's command name; operations the page does not offer have one in
  // the same style ("check_installation").
  std::string_view name;
  std::vector<Parameter> args;
  // The entry log line, "{key}" standing for an argument's value; empty
  // for none.
  std::string_view entry;
  Body body;
  // What the program's end does with a call still running.
  dispatch::OnExit on_exit = dispatch::OnExit::abandon;
  // The surfaces that offer it.
  bool page = false;
  bool menu = false;
  bool updater = false;
  std::optional<ToolForm> tool;
  // Whether a successful call can change the installed extension, so a page
  // that shows it must read its status again.
  bool changes_extension = false;
  // Where the entry line, and a failure that escapes the body, are logged.
  std::string_view log_target = logging::targets::commands;
};

class Catalogue {
 public:
  Catalogue() = default;
  explicit Catalogue(std::vector<Row> rows) : rows_(std::move(rows)) {}

  void add(Row row) { rows_.push_back(std::move(row)); }
  const std::vector<Row>& rows() const { return rows_; }
  // The row of that name, or nullptr.
  const Row* find(std::string_view name) const;

 private:
  std::vector<Row> rows_;
};

// The program's operations (commands/operations.cpp).
const Catalogue& catalogue();

// The entry line of a call with these arguments.
std::string entry_line(const Row& row, const Arguments& args);

// Writes the entry line of a call with these arguments, if the row has one.
void log_entry(const Row& row, const Arguments& args);

// One call on the calling thread: decodes the arguments (a failure is
// answered before anything is logged), logs the entry line, runs the body.
dispatch::Answer call(const Row& row, const Context& context, const nlohmann::json& args);

// The page's commands: every row the page offers, by name.
dispatch::CommandTable page_table(const Catalogue& catalogue, std::shared_ptr<const Context> context);

// The updater component's calls ("plugin:updater|check", ...), by their
// full name; the page is allowed exactly these.
dispatch::CommandTable updater_table(const Catalogue& catalogue, std::shared_ptr<const Context> context);
std::vector<std::string> updater_calls(const Catalogue& catalogue);

inline constexpr std::string_view kUpdaterPrefix = "plugin:updater|";

// The boolean argument of install_from_file that lets a package older than
// the installed version replace it (the tool's --allow-older).
inline constexpr std::string_view kAllowOlderArgument = "allowOlder";

}  // namespace foldmix::commands
