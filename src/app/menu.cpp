#include "app/menu.hpp"

#include "app/config.hpp"
#include "app/maintenance.hpp"
#include "shell/runtime.hpp"

#include <thread>

namespace foldmix::app {
namespace {

using shell::MenuItem;
using shell::StandardItem;

MenuItem standard(StandardItem item) { return MenuItem::standard_item(item); }

}  // namespace

shell::MenuBar menu_bar() {
  const MenuItem debug_on = MenuItem::custom_item("debug_on", "Turn on Illustrator Debug Mode");
  const MenuItem debug_off = MenuItem::custom_item("debug_off", "Turn off Illustrator Debug Mode");
  const MenuItem clear_cache = MenuItem::custom_item("clear_cache", "Clear CEP Browser Cache");
  const MenuItem collect_info = MenuItem::custom_item("collect_info", "Collect Diagnostic Information");
  const MenuItem check_installation = MenuItem::custom_item("check_installation", "Check Installation…");

  shell::Menu edit{"Edit",
                   {standard(StandardItem::undo), standard(StandardItem::redo), MenuItem::separator(),
                    standard(StandardItem::cut), standard(StandardItem::copy), standard(StandardItem::paste),
                    standard(StandardItem::select_all), MenuItem::separator(), debug_on, debug_off,
                    MenuItem::separator(), clear_cache, collect_info, check_installation}};
  shell::Menu application{std::string(kProductName),
                          {standard(StandardItem::about), MenuItem::separator(), standard(StandardItem::services),
                           MenuItem::separator(), standard(StandardItem::hide), standard(StandardItem::hide_others),
                           standard(StandardItem::show_all), MenuItem::separator(), standard(StandardItem::quit)}};
  shell::Menu window{"Window", {standard(StandardItem::minimize), standard(StandardItem::close_window)}};
  return {{std::move(application), std::move(edit), std::move(window)}};
}

Result<void> setup_hook(const shell::AppHandle& app) { return app.set_menu(menu_bar()); }

void on_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  auto action = maintenance_action(item_id);
  if (!action) return;
  // The worker owns what it uses (the handle keeps the window system's host
  // alive); the program does not wait for it when the window closes.
  std::thread([app, action = *action, ticket = shell::tasks().start(dispatch::OnExit::abandon)] {
    shell::show_message_and_wait(app, run_maintenance_action(action));
  }).detach();
}

}  // namespace foldmix::app
