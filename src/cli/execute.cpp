/*
 * Runs the operation behind a parsed command line and returns its answer. The options and the
 * operand become one JSON object, which goes with the context to the chosen catalogue row. The
 * command line must name a subcommand, as one parsed for Kind::run does, since the pointer is
 * followed unchecked.
 */
#include "cli/execute.hpp"

#include "commands/catalogue.hpp"

#include <fmt/format.h>

#include <exception>

namespace foldmix::cli {
namespace {

// The operation's arguments as the page would pass them.
Result<nlohmann::json> arguments(const CommandLine& command_line) {
  const Subcommand& subcommand = *command_line.subcommand;
  const commands::ToolForm& form = subcommand.form();
  nlohmann::json args = nlohmann::json::object();
  if (command_line.file) args["file"] = *command_line.file;
  if (command_line.allow_older) args[std::string(commands::kAllowOlderArgument)] = true;
  // An operand whose form has no key is left out of the arguments.
  if (command_line.operand && !form.operand_key.empty()) {
    auto value = form.read_operand ? form.read_operand(*command_line.operand)
                                   : Result<nlohmann::json>(*command_line.operand);
    if (!value) return fail(value.error());
    args[std::string(form.operand_key)] = std::move(*value);
  }
  return args;
}

}  // namespace

dispatch::Answer execute(const CommandLine& command_line, const commands::Context& context) {
  const Subcommand& subcommand = *command_line.subcommand;
  // With --file the subcommand's file_row runs in place of its usual row.
  const commands::Row* row = command_line.file ? subcommand.file_row : subcommand.row;
  if (row == nullptr) return fail(fmt::format("Command for {} not found", subcommand.name));
  try {
    auto args = arguments(command_line);
    if (!args) return fail(args.error());
    return commands::call(*row, context, *args);
  } catch (const std::exception& e) {
    // As in the dispatcher: failures are values, this only catches a library
    // throwing past them.
    return fail(e.what());
  }
}

}  // namespace foldmix::cli
