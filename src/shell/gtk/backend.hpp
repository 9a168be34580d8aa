#pragma once

#include "shell/backend.hpp"

namespace foldmix::shell::gtk {

// The window system on GTK 3 and WebKitGTK: one application, one window with
// the built-in page.
Backend backend();

}  // namespace foldmix::shell::gtk
