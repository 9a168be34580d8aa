#pragma once

#include "shell/main_queue.hpp"

#include <memory>

namespace foldmix::shell::gtk {

// The main thread's queue, run by the default GLib main context. Create it on
// the thread that runs the loop.
std::shared_ptr<MainQueue> make_main_queue();

}  // namespace foldmix::shell::gtk
