#pragma once

// Native dialogs as the rest of the program describes them: message boxes
// with one or two buttons, and file choosers.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::shell {

class AppHandle;

enum class DialogKind { info, warning, error };
enum class DialogButtons { ok, ok_cancel, yes_no };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
  DialogButtons buttons = DialogButtons::ok;
  std::optional<std::string> ok_label;      // replaces "OK" / "Yes"
  std::optional<std::string> cancel_label;  // replaces "Cancel" / "No"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  enum class Mode { open, save };
  Mode mode = Mode::open;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

// The paths the user chose; nothing when the dialog was cancelled.
using ChosenFiles = std::optional<std::vector<std::string>>;

// Reads the page's arguments of plugin:dialog|message, |ask and |confirm.
// `buttons` is the command's own: ok for message, yes_no for ask, ok_cancel
// for confirm.
Result<MessageDialog> message_dialog_from_args(std::string_view command, const nlohmann::json& args,
                                               DialogButtons buttons);

// Reads the page's arguments of plugin:dialog|open and |save.
Result<FileDialog> file_dialog_from_args(std::string_view command, const nlohmann::json& args,
                                         FileDialog::Mode mode);

// Shows a message dialog on the main thread and blocks the calling thread
// until the user dismisses it; true when the confirming button was chosen.
// Must not be called on the main thread. False when the application ended
// before the dialog was answered.
bool show_message_and_wait(const AppHandle& app, MessageDialog dialog);

}  // namespace foldmix::shell
