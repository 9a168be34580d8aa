#include "cli/execute.hpp"

#include "debug_mode/debug_mode.hpp"
#include "installer/install.hpp"

#include <fmt/format.h>

#include <exception>

namespace foldmix::cli {
namespace {

dispatch::Answer switch_debug_mode(const std::string& value) {
  auto switched = debug_mode::set_debug_mode(value == "on");
  if (!switched) return fail(switched.error());
  return nlohmann::ordered_json(*switched);
}

// install --file: the package on disk, no version service.
dispatch::Answer install_from_file(const commands::UserFolders& folders, const std::string& package,
                                   const installer::InstallProgress& progress) {
  if (!folders.places) return fail(folders.places.error());
  auto installed = installer::install_from_file(*folders.places, package, progress);
  if (!installed) return fail(installed.error());
  return installer::to_json(*installed);
}

dispatch::Answer call_command(const Subcommand& subcommand, const std::optional<std::string>& operand,
                              const dispatch::CommandTable& table) {
  const dispatch::CommandBody* body = table.find(std::string(subcommand.command));
  if (body == nullptr) return fail(fmt::format("Command {} not found", subcommand.command));
  nlohmann::json args = nlohmann::json::object();
  if (operand && !subcommand.key.empty()) args[std::string(subcommand.key)] = *operand;
  return (*body)(args);
}

}  // namespace

dispatch::Answer execute(const CommandLine& command_line, const dispatch::CommandTable& table,
                         const commands::UserFolders& folders, const installer::InstallProgress& install_progress) {
  const Subcommand& subcommand = *command_line.subcommand;
  try {
    if (subcommand.operation != nullptr) return subcommand.operation(command_line, folders);
    if (command_line.file) return install_from_file(folders, *command_line.file, install_progress);
    if (subcommand.command.empty()) return switch_debug_mode(command_line.operand.value_or(""));
    return call_command(subcommand, command_line.operand, table);
  } catch (const std::exception& e) {
    // As in the dispatcher: failures are values, this only catches a library
    // throwing past them.
    return fail(e.what());
  }
}

}  // namespace foldmix::cli
