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
  shell::Menu edit{"Edit",
                   {standard(StandardItem::undo), standard(StandardItem::redo), MenuItem::separator(),
                    standard(StandardItem::cut), standard(StandardItem::copy), standard(StandardItem::paste),
                    standard(StandardItem::select_all)}};
  for (const MaintenanceItem& item : maintenance_items()) {
    if (item.after_separator) edit.items.push_back(MenuItem::separator());
    edit.items.push_back(MenuItem::custom_item(std::string(item.id), std::string(item.title)));
  }
  shell::Menu application{std::string(kProductName),
                          {standard(StandardItem::about), MenuItem::separator(), standard(StandardItem::services),
                           MenuItem::separator(), standard(StandardItem::hide), standard(StandardItem::hide_others),
                           standard(StandardItem::show_all), MenuItem::separator(), standard(StandardItem::quit)}};
  shell::Menu window{"Window", {standard(StandardItem::minimize), standard(StandardItem::close_window)}};
  return {{std::move(application), std::move(edit), std::move(window)}};
}

Result<void> setup_hook(const shell::AppHandle& app) { return app.set_menu(menu_bar()); }

void on_menu_event(const shell::AppHandle& app, std::string_view item_id,
                   std::shared_ptr<const commands::Context> context) {
  const MaintenanceItem* item = maintenance_item(item_id);
  if (item == nullptr) return;
  const AskUser ask = [app](shell::MessageDialog question) {
    return shell::show_message_and_wait(app, std::move(question));
  };
  start_maintenance_worker(app, item_id, [item, context = std::move(context), ask] {
    return run_maintenance_action(*item, *context, ask);
  });
}

}  // namespace foldmix::app
