#pragma once

// The command-line tool's subcommands: one for each operation of the
// catalogue that the tool offers (its ToolForm), with how its answer is
// printed.

#include "commands/catalogue.hpp"
#include "common/build_settings.hpp"
#include "common/result.hpp"
#include "installer/places.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::cli {

inline constexpr const char* const& kProgramName = build::kCliProgramName;

using commands::FileOption;

struct Subcommand {
  std::string_view name;     // as typed: "clear-cache"
  std::string_view operand;  // the one argument it takes ("PATH"), or empty for none
  FileOption file = FileOption::none;
  std::string_view summary;  // one line for --help
  const commands::Row* row = nullptr;
  // The row `--file` runs (the same row unless its ToolForm names another).
  const commands::Row* file_row = nullptr;
  // The short human-readable form of a successful answer, without a final newline.
  std::string (*describe)(const nlohmann::ordered_json& answer);
  // Whether a printed answer still reports a failure, for the exit status; nullptr: never.
  bool (*reports_failure)(const nlohmann::ordered_json& answer) = nullptr;
  // With --json, the answer printed on standard output when the subcommand
  // fails (its error text still goes to standard error); nullptr: none.
  nlohmann::ordered_json (*failure_answer)(const std::string& error) = nullptr;
  // With --json, what of the answer is printed, when the text form shows
  // more than the JSON form holds; nullptr: the whole answer.
  nlohmann::ordered_json (*json_form)(const nlohmann::ordered_json& answer) = nullptr;
  // A line the text form adds from what is on disk after the answer (where
  // an uninstall left copies set aside); nullptr: none.
  std::optional<std::string> (*note)(const installer::Places& places) = nullptr;

  const commands::ToolForm& form() const { return *row->tool; }
};

// The subcommands of a catalogue, in its order. The rows must outlive it.
class Subcommands {
 public:
  explicit Subcommands(const commands::Catalogue& catalogue);

  std::span<const Subcommand> all() const { return list_; }
  // The subcommand of that name, or nullptr.
  const Subcommand* find(std::string_view name) const;
  // The subcommands that take --file, as a list for a text: "`install` and `verify`".
  std::string file_subcommands_text() const;

 private:
  std::vector<Subcommand> list_;
};

// The program's subcommands.
const Subcommands& subcommands();
const Subcommand* find_subcommand(std::string_view name);

}  // namespace foldmix::cli
