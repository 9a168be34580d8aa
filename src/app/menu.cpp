/*
 * Builds the menu bar and turns a chosen maintenance item into background work. The identifier
 * given to each custom item links the two halves: it comes back in on_menu_event, where
 * maintenance_action maps it to an action. That action runs on a worker thread, which asks its
 * questions through the app handle.
 */
#include "app/menu.hpp"

#include "app/config.hpp"
#include "app/maintenance.hpp"

#include <string>

namespace foldmix::app {
namespace {

using shell::MenuItem;
using shell::StandardItem;

MenuItem standard(StandardItem item) { return MenuItem::standard_item(item); }

}  // namespace

shell::MenuBar menu_bar() {
  // These identifiers must be ones maintenance_action knows; an item with another identifier would
  // show but do nothing when chosen.
  const MenuItem debug_on = MenuItem::custom_item("debug_on", "Turn on Illustrator Debug Mode");
  const MenuItem debug_off = MenuItem::custom_item("debug_off", "Turn off Illustrator Debug Mode");
  const MenuItem clear_cache = MenuItem::custom_item("clear_cache", "Clear CEP Browser Cache");
  const MenuItem collect_info = MenuItem::custom_item("collect_info", "Collect Diagnostic Information");
  const MenuItem check_installation = MenuItem::custom_item("check_installation", "Check Installation…");
  const MenuItem restore_previous = MenuItem::custom_item("restore_previous", "Restore Previous Version…");

  shell::Menu edit{"Edit",
                   {standard(StandardItem::undo), standard(StandardItem::redo), MenuItem::separator(),
                    standard(StandardItem::cut), standard(StandardItem::copy), standard(StandardItem::paste),
                    standard(StandardItem::select_all), MenuItem::separator(), debug_on, debug_off,
                    MenuItem::separator(), clear_cache, collect_info, check_installation,
                    restore_previous}};
  shell::Menu application{std::string(kProductName),
                          {standard(StandardItem::about), MenuItem::separator(), standard(StandardItem::services),
                           MenuItem::separator(), standard(StandardItem::hide), standard(StandardItem::hide_others),
                           standard(StandardItem::show_all), MenuItem::separator(), standard(StandardItem::quit)}};
  shell::Menu window{"Window", {standard(StandardItem::minimize), standard(StandardItem::close_window)}};
  // macOS treats the first menu of the bar as the application menu, so that one has to stay first.
  return {{std::move(application), std::move(edit), std::move(window)}};
}

Result<void> setup_hook(const shell::AppHandle& app) { return app.set_menu(menu_bar()); }

void on_menu_event(const shell::AppHandle& app, std::string_view item_id, std::string_view installer_version,
                   std::shared_ptr<const commands::UserFolders> folders) {
  auto action = maintenance_action(item_id);
  // An identifier without an action ends here, before any thread is started.
  if (!action) return;
  // Called on the worker, so waiting for the answer blocks that thread and not the main one.
  const AskUser ask = [app](shell::MessageDialog question) {
    return shell::show_message_and_wait(app, std::move(question));
  };
  // The worker can outlive this call, so the closure holds its own string made from the
  // installer_version view and a share in the folders.
  start_maintenance_worker(app, item_id, [action = *action, version = std::string(installer_version), ask,
                                          folders = std::move(folders)] {
    return run_maintenance_action(action, version, *folders, build::kApplicationsDir, ask);
  });
}

}  // namespace foldmix::app
