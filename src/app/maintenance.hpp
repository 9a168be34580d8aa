#pragma once

// The support actions of the Edit menu: one item per action, each naming
// the operation of the catalogue it runs, with the dialogs that report its
// outcome.

#include "commands/catalogue.hpp"
#include "shell/app_handle.hpp"
#include "shell/dialogs.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace foldmix::app {

// Shows a dialog and waits until it is dismissed: true when its confirming
// button was chosen.
using AskUser = std::function<bool(shell::MessageDialog)>;

// What an item's action works with, on its worker thread.
struct MenuRun {
  const commands::Context& context;
  // Questions on the way (repair now? restore this version?); without it
  // every question is answered no.
  AskUser ask;

  // The operation of the item.
  std::string_view row;

  // Runs the item's operation as every surface does (its entry line first);
  // after one that changed the extension, the page is told.
  dispatch::Answer run(const nlohmann::json& args = nlohmann::json::object()) const { return run_row(row, args); }
  // The same for another operation on the way (the check's repair).
  dispatch::Answer run_row(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) const;
};

struct MaintenanceItem {
  std::string_view id;
  std::string_view title;
  // The operation the item runs.
  std::string_view row;
  // Runs it and makes the dialog that reports its outcome: nothing when the
  // user called the action off.
  std::optional<shell::MessageDialog> (*act)(const MenuRun& run);
  // Whether a separator stands before the item in the menu.
  bool after_separator = false;
};

// The items, in the menu's order.
std::span<const MaintenanceItem> maintenance_items();

// The item of that identifier; nullptr for any other.
const MaintenanceItem* maintenance_item(std::string_view item_id);

// Runs the item's action on the calling thread, logs a failure where the
// action calls for it, and returns the dialog that reports the outcome.
std::optional<shell::MessageDialog> run_maintenance_action(const MaintenanceItem& item,
                                                           const commands::Context& context,
                                                           const AskUser& ask = {});

// Runs `action`, chosen through the menu item `item_id`, on a worker thread
// of its own and shows the dialog it returns, if any; when it throws, the worker logs that and
// shows an error dialog instead. Returns at once; the worker ends when its
// dialog is dismissed, and the program does not wait for it. Any thread.
void start_maintenance_worker(const shell::AppHandle& app, std::string_view item_id,
                              std::function<std::optional<shell::MessageDialog>()> action);

}  // namespace foldmix::app
