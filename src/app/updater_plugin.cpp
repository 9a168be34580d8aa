// The updater component: the page checks for a newer version of the
// installer, downloads and verifies it, and has it put in place. Its calls
// are the catalogue's "plugin:updater|…" rows; network and file work runs on
// the shared runtime, answers and Channel events go back to the page through
// the shell.

#include "app/updater_plugin.hpp"

#include "commands/held_updates.hpp"
#include "shell/runtime.hpp"

#include <memory>
#include <optional>

namespace foldmix::app {
namespace {

using shell::AppHandle;

class Updater final : public shell::ShellComponent {
 public:
  Updater(update::UpdaterConfig config, const commands::Catalogue& catalogue)
      : config_(std::move(config)), catalogue_(catalogue) {}

  std::string_view name() const override { return "updater"; }

  Result<void> init(const AppHandle& app) override {
    // Each task shares the context, so one still running when the window
    // closes keeps the offers alive until it has answered.
    auto context = std::make_shared<commands::Context>();
    context->version = config_.current_version;
    context->updater = config_;
    context->updates = std::make_shared<commands::HeldUpdates>();
    context->emit = [app](dispatch::Channel channel, nlohmann::json message) {
      app.emit(channel.id, std::move(message));
    };
    dispatcher_.emplace(commands::updater_table(catalogue_, std::move(context)), shell::runtime().get_executor(),
                        shell::tasks());
    return {};
  }

  bool handle(std::string_view command, const nlohmann::json& args, dispatch::Responder respond) override {
    const std::string name = std::string(commands::kUpdaterPrefix) + std::string(command);
    const commands::Row* row = catalogue_.find(name);
    if (!dispatcher_ || row == nullptr || !row->updater) return false;
    // Argument failures are answered at once, before any work starts.
    if (auto decoded = commands::decode_arguments(row->name, row->args, args); !decoded) {
      respond(fail(decoded.error()));
      return true;
    }
    return dispatcher_->dispatch(name, args, std::move(respond));
  }

 private:
  update::UpdaterConfig config_;
  const commands::Catalogue& catalogue_;
  std::optional<dispatch::Dispatcher> dispatcher_;
};

}  // namespace

std::unique_ptr<shell::ShellComponent> updater_plugin(update::UpdaterConfig config,
                                                      const commands::Catalogue& catalogue) {
  return std::make_unique<Updater>(std::move(config), catalogue);
}

}  // namespace foldmix::app
