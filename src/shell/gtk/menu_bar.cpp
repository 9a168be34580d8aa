/*
 * Builds a GTK menu bar from a MenuBar description and routes activations back to the caller's
 * callbacks. For each menu, build_menu_bar first collects the mnemonic keys that the fixed
 * standard labels hold, then has make_item create the widgets, so custom titles choose among the
 * keys that are left. A string of lower-case characters carries the taken keys between these
 * steps. Each widget other than a separator owns an ItemBinding, which on_activate reads to decide
 * which callbacks to run.
 */
#include "shell/gtk/menu_bar.hpp"

#include <array>
#include <cctype>
#include <optional>

namespace foldmix::shell::gtk {
namespace {

struct StandardLook {
  StandardItem item;
  const char* label;  // with mnemonic
  guint key;          // 0: no shortcut
  GdkModifierType modifiers;
  bool available;     // false where Linux has nothing to do for it
};

constexpr auto kControl = GDK_CONTROL_MASK;
// OR-ing two enumerators gives an integer in C++, so the cast restores the type GTK takes.
constexpr auto kControlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kControlAlt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK);

// Holds one row for each StandardItem value. A new enumerator needs a row and a larger array size;
// without a row, look_of falls back to the About entry.
constexpr std::array<StandardLook, 14> kStandardLooks = {{
    {StandardItem::about, "_About", 0, GdkModifierType(0), true},
    {StandardItem::services, "_Services", 0, GdkModifierType(0), false},
    {StandardItem::hide, "_Hide", GDK_KEY_h, kControl, true},
    {StandardItem::hide_others, "Hide _Others", GDK_KEY_h, kControlAlt, false},
    {StandardItem::show_all, "Show A_ll", 0, GdkModifierType(0), true},
    {StandardItem::quit, "_Quit", GDK_KEY_q, kControl, true},
    {StandardItem::undo, "_Undo", GDK_KEY_z, kControl, true},
    {StandardItem::redo, "_Redo", GDK_KEY_z, kControlShift, true},
    {StandardItem::cut, "Cu_t", GDK_KEY_x, kControl, true},
    {StandardItem::copy, "_Copy", GDK_KEY_c, kControl, true},
    {StandardItem::paste, "_Paste", GDK_KEY_v, kControl, true},
    {StandardItem::select_all, "Select _All", GDK_KEY_a, kControl, true},
    {StandardItem::minimize, "Mi_nimize", GDK_KEY_m, kControl, true},
    {StandardItem::close_window, "_Close Window", GDK_KEY_w, kControl, true},
}};

const StandardLook& look_of(StandardItem item) {
  for (const auto& look : kStandardLooks)
    if (look.item == item) return look;
  return kStandardLooks.front();
}

// Only ASCII letters and digits: a byte of a longer UTF-8 character is never
// a key of its own.
bool is_key(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a non-ASCII byte in a signed char would be.
char key_of(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Tries the starts of words first, then every position. With "Install Fonts" and "i" taken, it
// refuses 0 and returns 8, the F; with "Install" alone the second pass returns 1, the n. An empty
// title, or one whose keys are all taken, gives nullopt.
std::optional<std::size_t> free_key_position(std::string_view title, std::string_view taken) {
  auto is_free = [&](std::size_t i) { return is_key(title[i]) && taken.find(key_of(title[i])) == std::string_view::npos; };
  for (std::size_t i = 0; i < title.size(); ++i)
    if ((i == 0 || title[i - 1] == ' ') && is_free(i)) return i;
  for (std::size_t i = 0; i < title.size(); ++i)
    if (is_free(i)) return i;
  return std::nullopt;
}

// The key a standard item's fixed label already claims.
void claim_key(std::string_view label, std::string& taken) {
  const auto underscore = label.find('_');
  // "Hide _Others" claims o. The size test covers a label that ends in its underscore.
  if (underscore != std::string_view::npos && underscore + 1 < label.size())
    taken.push_back(key_of(label[underscore + 1]));
}

// Signal data for one widget. The item is a copy, so the MenuBar may go away after the build,
// while the callbacks are only pointed to.
struct ItemBinding {
  const MenuCallbacks* callbacks;
  MenuItem item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  if (binding->item.kind == MenuItem::Kind::standard) {
    // The job runs before the report, so the chosen callback hears of a standard item after its
    // action was asked for.
    binding->callbacks->standard(binding->item.standard);
    binding->callbacks->chosen(std::string(standard_item_id(binding->item.standard)));
  } else {
    binding->callbacks->chosen(binding->item.id);
  }
}

GtkWidget* make_item(const MenuItem& item, std::string& taken, GtkAccelGroup* accelerators,
                     const MenuCallbacks& callbacks) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = nullptr;
  bool enabled = item.enabled;
  if (item.kind == MenuItem::Kind::standard) {
    const StandardLook& look = look_of(item.standard);
    widget = gtk_menu_item_new_with_mnemonic(look.label);
    if (look.key != 0)
      gtk_widget_add_accelerator(widget, "activate", accelerators, look.key, look.modifiers, GTK_ACCEL_VISIBLE);
    // Both the description and the table must agree: Hide Others stays greyed out even when its
    // item says enabled.
    enabled = enabled && look.available;
    if (item.standard == StandardItem::services) gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtk_menu_new());
  } else {
    // Also records the chosen key in `taken`, so later custom items of this menu avoid it.
    widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.title, taken).c_str());
  }
  gtk_widget_set_sensitive(widget, enabled ? TRUE : FALSE);
  auto* binding = new ItemBinding{&callbacks, item};
  // GLib calls the last function when the handler is removed, at the latest with the widget, and
  // that frees the binding.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), binding,
                        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
                        GConnectFlags(0));
  return widget;
}

// The keys the menu's standard items hold, so its own items pick others.
std::string standard_keys(const Menu& menu) {
  std::string taken;
  for (const MenuItem& item : menu.items)
    if (item.kind == MenuItem::Kind::standard) claim_key(look_of(item.standard).label, taken);
  return taken;
}

}  // namespace

std::string mnemonic_label(std::string_view title, std::string& taken) {
  const auto position = free_key_position(title, taken);
  std::string label;
  for (std::size_t i = 0; i < title.size(); ++i) {
    // The title "a_b" with no key taken becomes "_a__b": the first underscore marks the key, the
    // doubled one shows as a plain underscore.
    if (position && i == *position) {
      label.push_back('_');
      taken.push_back(key_of(title[i]));
    }
    label.push_back(title[i]);
    if (title[i] == '_') label.push_back('_');
  }
  return label;
}

GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accelerators, const MenuCallbacks& callbacks) {
  GtkWidget* menu_bar = gtk_menu_bar_new();
  // Menu titles share one set of keys across the bar, while each menu starts a set of its own for
  // its items.
  std::string taken_by_menus;
  for (const Menu& menu : bar.menus) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    // Must come before the loop, or a custom item above a standard one could take its key. With
    // "Quick Look" placed before Quit, `taken` starts as "q" and the label becomes "Quick _Look".
    std::string taken = standard_keys(menu);
    for (const MenuItem& item : menu.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_item(item, taken, accelerators, callbacks));
    GtkWidget* title = gtk_menu_item_new_with_mnemonic(mnemonic_label(menu.title, taken_by_menus).c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), title);
  }
  return menu_bar;
}

}  // namespace foldmix::shell::gtk
