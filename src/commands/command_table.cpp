#include "app/build_settings.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "detection/detection.hpp"
#include "installer/cep_host.hpp"
#include "installer/launch.hpp"
#include "installer/status.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"

namespace foldmix::commands {
namespace {

using nlohmann::json;
constexpr auto kTarget = logging::targets::commands;

template <class T>
Answer answer_with(const Result<T>& result, auto to_answer) {
  if (!result) return fail(result.error());
  return to_answer(*result);
}

Answer write_log(const json& args) {
  auto level = string_arg(args, "write_log", "level");
  if (!level) return fail(level.error());
  auto message = string_arg(args, "write_log", "message");
  if (!message) return fail(message.error());
  logging::write_log(*level, *message);
  return nullptr;
}

Answer detect_illustrator(const json&) {
  logging::info(kTarget, "Command: detect_illustrator");
  return answer_with(detection::detect_illustrator(build::kApplicationsDir),
                     [](const std::vector<detection::IllustratorInfo>& found) { return nlohmann::ordered_json(found); });
}

Answer get_plugin_status(const json&) {
  logging::info(kTarget, "Command: get_plugin_status");
  return answer_with(installer::get_plugin_status(),
                     [](const installer::PluginStatus& status) { return installer::to_json(status); });
}

Answer launch_illustrator(const json& args) {
  auto path = string_arg(args, "launch_illustrator", "path");
  if (!path) return fail(path.error());
  logging::info(kTarget, "Command: launch_illustrator path={}", *path);
  auto launched = installer::launch_illustrator(*path);
  if (!launched) return fail(launched.error());
  return nullptr;
}

Answer clear_cep_cache(const json&) {
  logging::info(kTarget, "Command: clear_cep_cache");
  return answer_with(installer::clear_cep_cache(), [](const std::string& text) { return Answer(text); });
}

}  // namespace

CommandTable default_table() {
  CommandTable table;
  table.add("detect_illustrator", detect_illustrator);
  table.add("get_plugin_status", get_plugin_status);
  table.add("launch_illustrator", launch_illustrator);
  table.add("clear_cep_cache", clear_cep_cache);
  table.add("write_log", write_log);
  return table;
}

}  // namespace foldmix::commands
