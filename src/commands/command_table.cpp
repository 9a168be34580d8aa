#include "commands/command_table.hpp"

#include "api/version_service.hpp"
#include "common/build_settings.hpp"
#include "dispatch/args.hpp"
#include "detection/detection.hpp"
#include "diagnostics/diagnostics.hpp"
#include "installer/cep_cache.hpp"
#include "installer/install.hpp"
#include "installer/launch.hpp"
#include "installer/status.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace foldmix::commands {
namespace {

using dispatch::Answer;
using dispatch::CommandBody;
using dispatch::CommandTable;
using dispatch::OnExit;
using dispatch::string_arg;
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

using Folders = std::shared_ptr<const UserFolders>;

CommandBody get_plugin_status(Folders folders) {
  return [folders = std::move(folders)](const json&) -> Answer {
    logging::info(kTarget, "Command: get_plugin_status");
    if (!folders->places) return fail(folders->places.error());
    return answer_with(installer::get_plugin_status(*folders->places),
                       [](const installer::PluginStatus& status) { return installer::to_json(status); });
  };
}

Answer launch_illustrator(const json& args) {
  auto path = string_arg(args, "launch_illustrator", "path");
  if (!path) return fail(path.error());
  logging::info(kTarget, "Command: launch_illustrator path={}", *path);
  auto launched = installer::launch_illustrator(*path);
  if (!launched) return fail(launched.error());
  return nullptr;
}

CommandBody clear_cep_cache(Folders folders) {
  return [folders = std::move(folders)](const json&) -> Answer {
    logging::info(kTarget, "Command: clear_cep_cache");
    if (!folders->places) return fail(folders->places.error());
    return answer_with(installer::clear_cep_cache(*folders->places), [](const std::string& text) { return Answer(text); });
  };
}

Answer fetch_latest_version(const json&) {
  logging::info(kTarget, "Command: fetch_latest_version");
  return answer_with(api::fetch_latest_version(build::kApiBase),
                     [](const api::PluginVersionInfo& info) { return nlohmann::ordered_json(info); });
}

CommandBody install_plugin(Folders folders, InstallProgressFromArgs progress_from_args) {
  return [folders = std::move(folders), progress_from_args = std::move(progress_from_args)](const json& args) -> Answer {
    auto progress = progress_from_args ? progress_from_args(args) : Result<installer::InstallProgress>();
    if (!progress) return fail(progress.error());
    logging::info(kTarget, "Command: install_plugin");
    if (!folders->places) return fail(folders->places.error());
    return answer_with(installer::install_latest(*folders->places, build::kApiBase, {}, *progress),
                       [](const installer::InstallResult& result) { return installer::to_json(result); });
  };
}

CommandBody uninstall_plugin(Folders folders) {
  return [folders = std::move(folders)](const json&) -> Answer {
    logging::info(kTarget, "Command: uninstall_plugin");
    if (!folders->places) return fail(folders->places.error());
    auto removed = installer::uninstall_plugin(*folders->places);
    if (!removed) return fail(removed.error());
    return nullptr;
  };
}

CommandBody collect_diagnostics(std::string_view program_version, Folders folders) {
  return [program_version = std::string(program_version), folders = std::move(folders)](const json&) -> Answer {
    logging::info(kTarget, "Command: collect_diagnostics");
    return answer_with(diagnostics::collect_and_package(folders->places, folders->desktop, build::kApplicationsDir,
                                                        diagnostics::Clock::now(), program_version),
                       [](const std::string& path) { return Answer(path); });
  };
}

}  // namespace

CommandTable default_table(std::string_view program_version, UserFolders folders,
                           installer::InstallProgress install_progress) {
  return default_table(program_version, std::move(folders), [install_progress = std::move(install_progress)](const json&) {
    return Result<installer::InstallProgress>(install_progress);
  });
}

CommandTable default_table(std::string_view program_version, UserFolders user_folders,
                           InstallProgressFromArgs progress_from_args) {
  const auto folders = std::make_shared<const UserFolders>(std::move(user_folders));
  CommandTable table;
  table.add("detect_illustrator", detect_illustrator);
  table.add("get_plugin_status", get_plugin_status(folders));
  table.add("launch_illustrator", launch_illustrator);
  table.add("clear_cep_cache", clear_cep_cache(folders));
  table.add("fetch_latest_version", fetch_latest_version);
  table.add("install_plugin", install_plugin(folders, std::move(progress_from_args)), OnExit::finish);
  table.add("uninstall_plugin", uninstall_plugin(folders), OnExit::finish);
  table.add("write_log", write_log);
  table.add("collect_diagnostics", collect_diagnostics(program_version, folders));
  return table;
}

}  // namespace foldmix::commands
