#include "app/app.hpp"

#include "common/build_settings.hpp"
#include "app/config.hpp"
#include "app/install_events.hpp"
#include "app/menu.hpp"
#include "app/updater_plugin.hpp"
#include "commands/catalogue.hpp"
#include "common/exit_status.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "platform/build_target.hpp"
#include "platform/executable.hpp"
#include "platform/home.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace foldmix::app {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::string_view version;
  std::optional<Result<shell::Context>> context;
};

void* build_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  job->context = build_context(job->version);
  return nullptr;
}

// The context is built on its own thread with a large stack, like the rest
// of the shell's set-up work; the main thread waits for it.
std::optional<shell::Context> context_on_large_stack(std::string_view version) {
  ContextJob job{.version = version, .context = std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, build_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack: {}\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context || !*job.context) {
    fmt::print(stderr, "failed to create the application context: {}\n",
               job.context ? job.context->error() : "the context thread ended without a result");
    return std::nullopt;
  }
  return std::move(**job.context);
}

// The context the page's commands and the menu's actions share: the page
// reached through the handle the setup hook gets.
std::shared_ptr<const commands::Context> window_context(std::string_view version, commands::UserFolders folders,
                                                        const std::shared_ptr<AppHandleSlot>& app_slot) {
  auto context = std::make_shared<commands::Context>(commands::make_context(std::string(version), std::move(folders)));
  context->install_events = install_events_for(app_slot);
  context->emit = page_emitter(app_slot);
  context->watchers = std::make_shared<commands::ExtensionWatchers>();
  return context;
}

shell::Builder assemble(std::shared_ptr<const dispatch::Dispatcher> dispatcher,
                        std::shared_ptr<AppHandleSlot> app_slot, std::shared_ptr<const commands::Context> context) {
  const std::string_view version = context->version;
  // The build's update settings; where the user's downloads go and how their
  // tools are found come with the context.
  auto updater = updater_config(version);
  updater.temp = context->updater.temp;
  updater.tools = context->updater.tools;
  shell::Builder builder;
  builder.plugin(shell::plugins::shell_open(shell_open_settings()))
      .plugin(shell::plugins::dialog())
      .plugin(updater_plugin(std::move(updater)))
      .plugin(shell::plugins::process());
  // The command tasks reach the page through the handle the setup hook gets.
  builder
      .setup([app_slot](const shell::AppHandle& app) {
        app_slot->connect(app);
        return setup_hook(app);
      })
      .on_menu_event([context](const shell::AppHandle& app, std::string_view item_id) {
        on_menu_event(app, item_id, context);
      })
      .invoke_handler([dispatcher](const std::string& name, nlohmann::json args, dispatch::Responder respond) {
        return dispatcher->dispatch(name, std::move(args), std::move(respond));
      });
  return builder;
}

// The window is gone and the process runs on without it until every
// install, uninstall or self-update has finished.
int after_the_window(int status) {
  if (shell::finish_lasting_tasks(shell::tasks()) == 0) return status;
  // A task the program does not wait for (a status check, a version request,
  // a menu action) still runs on a worker thread: end without running the
  // static destructors under it. Log records are written whole as they come.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int run(const Options& options) {
  auto folders = commands::user_folders_from_environment();
  logging::init(folders.log_folder());
  logging::info(logging::targets::app, "{} v{} starting (os={}, arch={})", kProductName, options.version,
                platform::build_os(), platform::build_arch());

  auto app_slot = std::make_shared<AppHandleSlot>();
  auto operations = window_context(options.version, std::move(folders), app_slot);
  auto dispatcher = std::make_shared<const dispatch::Dispatcher>(
      commands::page_table(commands::catalogue(), operations), shell::runtime().get_executor(), shell::tasks());
  auto builder = assemble(dispatcher, app_slot, operations);

  auto context = context_on_large_stack(options.version);
  if (!context) return kExitStartupFailure;

  const shell::RunOptions run_options{.automation = options.automation,
                                      .executable = platform::current_executable().value_or("")};
  auto status = options.backend(builder, std::move(*context), run_options);
  if (!status) {
    fmt::print(stderr, "failed to run {}: {}\n", kProductName, status.error());
    return kExitStartupFailure;
  }
  return after_the_window(*status);
}

}  // namespace foldmix::app
