#pragma once

// The updater component: the page's "plugin:updater|…" calls, which check
// for a newer version of the installer, download and verify it, and have it
// put in place. Each call is a row of the catalogue.

#include "commands/catalogue.hpp"
#include "shell/plugin.hpp"
#include "update/self_update.hpp"

#include <memory>

namespace foldmix::app {

std::unique_ptr<shell::ShellComponent> updater_plugin(update::UpdaterConfig config,
                                                      const commands::Catalogue& catalogue = commands::catalogue());

}  // namespace foldmix::app
