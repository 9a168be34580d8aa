#pragma once

// The application's menu bar as the program describes it; the window-system
// backend turns it into native menus. Standard items are the platform's own:
// the backend gives them their usual title, shortcut and behaviour.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace foldmix::shell {

enum class StandardItem {
  about, services, hide, hide_others, show_all, quit,
  undo, redo, cut, copy, paste, select_all,
  minimize, close_window,
};

// The identifier a standard item reports to the menu event handler.
std::string_view standard_item_id(StandardItem item);

struct MenuItem {
  enum class Kind { custom, standard, separator };
  Kind kind = Kind::separator;
  std::string id;     // custom items: reported to the menu event handler
  std::string title;  // custom items
  bool enabled = true;
  StandardItem standard = StandardItem::about;

  static MenuItem custom_item(std::string id, std::string title, bool enabled = true) {
    return {Kind::custom, std::move(id), std::move(title), enabled, StandardItem::about};
  }
  static MenuItem standard_item(StandardItem item) { return {Kind::standard, {}, {}, true, item}; }
  static MenuItem separator() { return {}; }
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Menu> menus;
};

// A menu bar the backend can build: titled menus, custom items with a title
// and an identifier that no other item uses.
Result<void> check_menu_bar(const MenuBar& bar);

}  // namespace foldmix::shell
