#pragma once

// Turns the program's menu bar description into a GtkMenuBar whose items
// carry their shortcuts in an accelerator group.

#include "shell/menu.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace foldmix::shell::gtk {

struct MenuCallbacks {
  // Does a standard item's usual job.
  std::function<void(StandardItem)> standard;
  // Reports every chosen item by identifier (standard ones by their own).
  std::function<void(const std::string& id)> chosen;
};

// `title` as a GTK mnemonic label: an underscore before the first letter or
// digit, preferring a word's first, whose key (case folded) is not in
// `taken`; that key is added to `taken`. Underscores of the title are
// doubled so they show as written. Without a free key the title gets none.
std::string mnemonic_label(std::string_view title, std::string& taken);

// Builds the bar; `accelerators` receives the items' shortcuts. Every menu
// and item gets an underlined key (Alt+key opens a menu, the key alone then
// chooses an item; F10 opens the bar). `callbacks` must outlive the widgets.
GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accelerators, const MenuCallbacks& callbacks);

}  // namespace foldmix::shell::gtk
