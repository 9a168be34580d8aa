/*
 * Turns the JSON arguments a page sends with a dialog command into a MessageDialog or FileDialog,
 * and lets a background thread wait for a message box's answer. The readers check one member after
 * another and return at the first failure, so a caller gets a complete description or a single
 * error, never a half-filled dialog. Reading touches no window; only show_message_and_wait reaches
 * the main thread, by way of the AppHandle.
 */
#include "shell/dialogs.hpp"

#include "dispatch/args.hpp"
#include "shell/app_handle.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

namespace foldmix::shell {
namespace {

using nlohmann::json;

// The key comes first in the text although the command is the first parameter: key "kind" and
// command "ask" give "invalid args `kind` for command `ask`: ...".
std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A missing kind counts as info. The match is exact, so "Warning" is refused. The unknown name
// goes through json::dump, which quotes and escapes it in the error.
Result<DialogKind> kind_from(const std::optional<std::string>& name, std::string_view command) {
  if (!name || *name == "info") return DialogKind::info;
  if (*name == "warning") return DialogKind::warning;
  if (*name == "error") return DialogKind::error;
  return fail(invalid(command, "kind", fmt::format("unknown kind {}, expected info, warning or error",
                                                   json(*name).dump())));
}

// One bad entry refuses the whole list. An empty list is accepted and stays empty.
Result<std::vector<std::string>> extensions_from(const json& list, std::string_view command) {
  if (!list.is_array()) return fail(invalid(command, "filters", dispatch::type_mismatch(list, "a sequence")));
  std::vector<std::string> extensions;
  for (const auto& item : list) {
    if (!item.is_string()) return fail(invalid(command, "filters", dispatch::type_mismatch(item, "a string")));
    auto extension = item.get<std::string>();
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before
    // it. An empty entry is refused too, while "tar.gz" passes unchanged.
    if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return fail(invalid(command, "filters", fmt::format("{} is not a file extension", item.dump())));
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

// An absent or null member means no filters, the same result as an empty array.
Result<std::vector<FileFilter>> filters_from(const json& args, std::string_view command) {
  std::vector<FileFilter> filters;
  auto member = args.find("filters");
  if (member == args.end() || member->is_null()) return filters;
  if (!member->is_array()) return fail(invalid(command, "filters", dispatch::type_mismatch(*member, "a sequence")));
  for (const auto& item : *member) {
    if (!item.is_object()) return fail(invalid(command, "filters", dispatch::type_mismatch(item, "a map")));
    auto name = dispatch::string_arg(item, command, "name");
    if (!name) return fail(name.error());
    // Only a missing list falls back to the empty array. An explicit null is passed on and refused
    // as not being a sequence. value() needs an object, which the check above ensures.
    auto extensions = extensions_from(item.value("extensions", json::array()), command);
    if (!extensions) return fail(extensions.error());
    filters.push_back({std::move(*name), std::move(*extensions)});
  }
  return filters;
}

}  // namespace

// Only the message is required. Each optional reader answers on two levels: the Result tells
// whether the member could be read, and the optional inside it whether it was given. That is why
// the values are unwrapped twice below.
Result<MessageDialog> message_dialog_from_args(std::string_view command, const json& args, DialogButtons buttons) {
  auto text = dispatch::string_arg(args, command, "message");
  if (!text) return fail(text.error());
  auto title = dispatch::optional_string_arg(args, command, "title");
  if (!title) return fail(title.error());
  auto kind_name = dispatch::optional_string_arg(args, command, "kind");
  if (!kind_name) return fail(kind_name.error());
  auto kind = kind_from(*kind_name, command);
  if (!kind) return fail(kind.error());
  auto ok_label = dispatch::optional_string_arg(args, command, "okLabel");
  if (!ok_label) return fail(ok_label.error());
  auto cancel_label = dispatch::optional_string_arg(args, command, "cancelLabel");
  if (!cancel_label) return fail(cancel_label.error());
  return MessageDialog{.title = title->value_or(""),
                       .text = std::move(*text),
                       .kind = *kind,
                       .buttons = buttons,
                       .ok_label = std::move(*ok_label),
                       .cancel_label = std::move(*cancel_label)};
}

Result<FileDialog> file_dialog_from_args(std::string_view command, const json& args, FileDialog::Mode mode) {
  // Null stands for a command sent without arguments and reads like an empty object; other
  // non-objects are refused.
  if (!args.is_null() && !args.is_object())
    return fail(fmt::format("invalid args for command `{}`: {}", command, dispatch::type_mismatch(args, "a map")));
  // Both branches yield a temporary json, which this reference keeps alive until the function
  // returns.
  const json& members = args.is_object() ? args : json::object();
  FileDialog dialog{.mode = mode};
  auto title = dispatch::optional_string_arg(members, command, "title");
  if (!title) return fail(title.error());
  auto default_path = dispatch::optional_string_arg(members, command, "defaultPath");
  if (!default_path) return fail(default_path.error());
  auto multiple = dispatch::optional_bool_arg(members, command, "multiple");
  if (!multiple) return fail(multiple.error());
  auto directory = dispatch::optional_bool_arg(members, command, "directory");
  if (!directory) return fail(directory.error());
  auto filters = filters_from(members, command);
  if (!filters) return fail(filters.error());
  dialog.title = std::move(*title);
  dialog.default_path = std::move(*default_path);
  // Several files or a folder can only be chosen when opening. For save, "multiple": true is still
  // checked for its type but ends up false here.
  dialog.multiple = mode == FileDialog::Mode::open && multiple->value_or(false);
  dialog.directory = mode == FileDialog::Mode::open && directory->value_or(false);
  dialog.filters = std::move(*filters);
  return dialog;
}

bool show_message_and_wait(const AppHandle& app, MessageDialog dialog) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // future has to be taken before the job takes the pointer.
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = answered->get_future();
  // Only the job holds the promise: a job dropped because the loop ended
  // breaks it, which ends the wait below.
  app.run_on_main([app, answered = std::move(answered), dialog = std::move(dialog)]() mutable {
    // The callback holds its own reference, so the promise outlives the job while the dialog is
    // open. It must be called at most once, as a second set_value throws.
    app.show_message(std::move(dialog), [answered](bool confirmed) { answered->set_value(confirmed); });
  });
  try {
    // Blocks until the callback sets a value, or throws future_error once the last holder of the
    // promise is gone without an answer.
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the application ended with the dialog still open
  }
}

}  // namespace foldmix::shell
