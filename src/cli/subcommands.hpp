#pragma once

// The command-line tool's subcommands: one per backend operation, most of
// them a command of the window's command table.

#include "commands/user_folders.hpp"
#include "common/build_settings.hpp"
#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace foldmix::cli {

inline constexpr const char* const& kProgramName = build::kCliProgramName;

struct CommandLine;

// Whether a subcommand takes `--file PATH`.
enum class FileOption { none, optional, required };

struct Subcommand {
  std::string_view name;     // as typed: "clear-cache"
  std::string_view operand;  // the one argument it takes ("PATH"), or empty for none
  FileOption file = FileOption::none;
  std::string_view summary;  // one line for --help
  std::string_view command;  // the command table's name, or empty when it has no command
  std::string_view key;      // the command's argument member that receives the operand
  // The short human-readable form of a successful answer, without a final newline.
  std::string (*describe)(const nlohmann::ordered_json& answer);
  // Runs the subcommand itself when it is no command of the table; nullptr for the others.
  Result<nlohmann::ordered_json> (*operation)(const CommandLine& command_line,
                                              const commands::UserFolders& folders) = nullptr;
  // Whether a printed answer still reports a failure, for the exit status; nullptr: never.
  bool (*reports_failure)(const nlohmann::ordered_json& answer) = nullptr;
  // With --json, the answer printed on standard output when the subcommand
  // fails (its error text still goes to standard error); nullptr: none.
  nlohmann::ordered_json (*failure_answer)(const std::string& error) = nullptr;
  // With --json, what of the answer is printed, when the text form shows
  // more than the JSON form holds; nullptr: the whole answer.
  nlohmann::ordered_json (*json_form)(const nlohmann::ordered_json& answer) = nullptr;
  // A line the text form adds after a successful answer, from the user's
  // places; nullptr, or nothing returned: none.
  std::optional<std::string> (*note)(const installer::Places& places) = nullptr;
};

std::span<const Subcommand> subcommands();

// The subcommand of that name, or nullptr.
const Subcommand* find_subcommand(std::string_view name);

// The subcommands that take --file, as a list for a text: "`install` and `verify`".
std::string file_subcommands_text();

}  // namespace foldmix::cli
