#pragma once

// Turns the program's menu bar description into a GtkMenuBar whose items
// carry their shortcuts in an accelerator group.

#include "shell/menu.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace foldmix::shell::gtk {

struct MenuCallbacks {
  // Does a standard item's usual job.
  std::function<void(StandardItem)> standard;
  // Reports every chosen item by identifier (standard ones by their own).
  std::function<void(const std::string& id)> chosen;
};

// Builds the bar; `accelerators` receives the items' shortcuts. `callbacks`
// must outlive the widgets.
GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accelerators, const MenuCallbacks& callbacks);

}  // namespace foldmix::shell::gtk
