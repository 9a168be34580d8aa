#include "app/menu.hpp"

namespace foldmix::app {

// The menu bar and its maintenance actions are added together with the
// diagnostics; until then the window runs without an application menu.
Result<void> setup_hook(const shell::AppHandle&) { return {}; }

void on_menu_event(const shell::AppHandle&, std::string_view) {}

}  // namespace foldmix::app
