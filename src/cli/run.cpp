#include "cli/run.hpp"

#include "cli/execute.hpp"
#include "cli/output.hpp"
#include "cli/progress.hpp"
#include "commands/context.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/build_target.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace foldmix::cli {
namespace {

// Output to a closed pipe or a full disk must not pass for success.
int print_answer(const std::string& text) {
  if (print_output(text)) return kExitSuccess;
  print_error(fmt::format("{}: could not write the output: {}\n", kProgramName, std::strerror(errno)));
  return kExitFailed;
}

}  // namespace

int run(const CommandLine& command_line, std::string_view program_version) {
  const Subcommand& subcommand = *command_line.subcommand;
  auto folders = commands::user_folders_from_environment();
  logging::init(folders.log_folder());
  auto context = commands::make_context(std::string(program_version), std::move(folders));
  logging::info(logging::targets::app, "{} v{} running {} (os={}, arch={})", kProgramName, program_version,
                subcommand.name, platform::build_os(), platform::build_arch());

  // A progress line is for a person watching; pipes and log files stay clean.
  std::optional<ProgressLine> progress;
  installer::InstallProgress observers;
  if (::isatty(STDERR_FILENO) == 1) observers = progress.emplace(stderr).observers();

  context.install_progress = observers;
  auto answer = execute(command_line, context);
  if (progress) progress->finish();
  if (!answer) {
    if (command_line.json && subcommand.failure_answer != nullptr)
      print_output(answer_text(subcommand, subcommand.failure_answer(answer.error()), true));
    // An error text is one line, whatever names from disk it holds.
    print_error(one_line_text(answer.error()) + '\n');
    return kExitFailed;
  }
  const installer::Places* places = context.places ? &*context.places : nullptr;
  const int printed = print_answer(answer_text(subcommand, *answer, command_line.json, places));
  if (printed == kExitSuccess && subcommand.reports_failure != nullptr && subcommand.reports_failure(*answer))
    return kExitFailed;
  return printed;
}

}  // namespace foldmix::cli
