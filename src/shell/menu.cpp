/*
 * Gives standard menu items their fixed identifiers and checks a menu bar description before it is
 * built. The check stops at the first problem and returns it as a message.
 */
#include "shell/menu.hpp"

#include <fmt/format.h>

#include <set>

namespace foldmix::shell {

// The views point to string literals and so stay valid for the whole run. A value outside the
// enumeration gives "unknown".
std::string_view standard_item_id(StandardItem item) {
  switch (item) {
    case StandardItem::about: return "about";
    case StandardItem::services: return "services";
    case StandardItem::hide: return "hide";
    case StandardItem::hide_others: return "hide_others";
    case StandardItem::show_all: return "show_all";
    case StandardItem::quit: return "quit";
    case StandardItem::undo: return "undo";
    case StandardItem::redo: return "redo";
    case StandardItem::cut: return "cut";
    case StandardItem::copy: return "copy";
    case StandardItem::paste: return "paste";
    case StandardItem::select_all: return "select_all";
    case StandardItem::minimize: return "minimize";
    case StandardItem::close_window: return "close_window";
  }
  return "unknown";
}

Result<void> check_menu_bar(const MenuBar& bar) {
  // One set spans the whole bar, so two custom items with the id "open" clash even in different
  // menus.
  std::set<std::string, std::less<>> ids;
  for (const Menu& menu : bar.menus) {
    if (menu.title.empty()) return fail("a menu has no title");
    for (const MenuItem& item : menu.items) {
      // The result is ignored on purpose: a standard item may appear more than once. Separators
      // skip all checks.
      if (item.kind == MenuItem::Kind::standard) ids.emplace(standard_item_id(item.standard));
      if (item.kind != MenuItem::Kind::custom) continue;
      if (item.id.empty()) return fail(fmt::format("the menu item \"{}\" has no identifier", item.title));
      if (item.title.empty()) return fail(fmt::format("the menu item {} has no title", item.id));
      if (!ids.insert(item.id).second)
        return fail(fmt::format("the menu item identifier {} is used twice", item.id));
    }
  }
  return {};
}

}  // namespace foldmix::shell
