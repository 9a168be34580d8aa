#pragma once

// The updater plug-in: the page's "plugin:updater|…" commands, which check
// for a newer version of the installer, download and verify it, and have it
// put in place. Product logic over the portable shell's plug-in interface.

#include "shell/plugin.hpp"
#include "update/self_update.hpp"

#include <memory>

namespace foldmix::app {

std::unique_ptr<shell::Plugin> updater_plugin(update::UpdaterConfig config);

}  // namespace foldmix::app
