// The dialog component: native message boxes and file choosers for the page.
// Message answers: null for message, true/false for ask and confirm. File
// answers: null when cancelled, a path, or a list of paths for a multiple
// choice.

#include "shell/dialogs.hpp"
#include "shell/plugins/plugins.hpp"

namespace foldmix::shell::plugins {
namespace {

using nlohmann::json;

// Turns page commands into native dialogs through the AppHandle. The copy made in init is what
// show and choose use, so init must run before handle.
class Dialog final : public ShellComponent {
 public:
  std::string_view name() const override { return "dialog"; }

  Result<void> init(const AppHandle& app) override {
    app_ = app;
    return {};
  }

  // A known command returns true even when its arguments are bad, because the error has then gone
  // out through `respond`. False leaves `respond` unused.
  bool handle(std::string_view command, const json& args, Responder respond) override {
    if (command == "message") return show(command, args, DialogButtons::ok, std::move(respond));
    if (command == "ask") return show(command, args, DialogButtons::yes_no, std::move(respond));
    if (command == "confirm") return show(command, args, DialogButtons::ok_cancel, std::move(respond));
    if (command == "open") return choose(command, args, FileDialog::Mode::open, std::move(respond));
    if (command == "save") return choose(command, args, FileDialog::Mode::save, std::move(respond));
    return false;
  }

 private:
  static std::string full_name(std::string_view command) { return "plugin:dialog|" + std::string(command); }

  bool show(std::string_view command, const json& args, DialogButtons buttons, Responder respond) {
    auto dialog = message_dialog_from_args(full_name(command), args, buttons);
    if (!dialog) {
      respond(fail(dialog.error()));
      return true;
    }
    app_.show_message(std::move(*dialog), [buttons, respond = std::move(respond)](bool confirmed) {
      // The button set decides the answer's type: "message" gives null however it was closed,
      // while "ask" answered with No gives false.
      respond(buttons == DialogButtons::ok ? Answer(nullptr) : Answer(confirmed));
    });
    return true;
  }

  bool choose(std::string_view command, const json& args, FileDialog::Mode mode, Responder respond) {
    auto dialog = file_dialog_from_args(full_name(command), args, mode);
    if (!dialog) {
      respond(fail(dialog.error()));
      return true;
    }
    // Read before the dialog is moved into the call below.
    bool many = dialog->multiple;
    app_.choose_files(std::move(*dialog), [many, respond = std::move(respond)](ChosenFiles chosen) {
      // Cancelling and an empty choice both answer null. With `many`, one chosen file still gives
      // a list of one path; without it the answer is the bare first path.
      if (!chosen || chosen->empty()) return respond(Answer(nullptr));
      if (many) return respond(Answer(nlohmann::ordered_json(*chosen)));
      respond(Answer(chosen->front()));
    });
    return true;
  }

  AppHandle app_;
};

}  // namespace

std::unique_ptr<ShellComponent> dialog() { return std::make_unique<Dialog>(); }

}  // namespace foldmix::shell::plugins
