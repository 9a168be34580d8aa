#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "logging/installer_log.hpp"

namespace foldmix::commands {
namespace {

Answer write_log(const nlohmann::json& args) {
  auto level = string_arg(args, "write_log", "level");
  if (!level) return fail(level.error());
  auto message = string_arg(args, "write_log", "message");
  if (!message) return fail(message.error());
  logging::write_log(*level, *message);
  return nullptr;
}

}  // namespace

CommandTable default_table() {
  CommandTable table;
  table.add("write_log", write_log);
  return table;
}

}  // namespace foldmix::commands
