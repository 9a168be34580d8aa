#pragma once

#include "shell/backend.hpp"

#include <string_view>

namespace foldmix::app {

// What the window program's main hands the application.
struct Options {
  // This program's version, as it reports it (the log, the page, the
  // self-update's comparison, the diagnostic report).
  std::string_view version;
  // The window system to run on.
  shell::Backend backend;
  // Set when a WebDriver started the program with --automation.
  bool automation = false;
};

// Starts the installer and gives the main thread to the backend's event loop
// until the application exits. Returns the process's exit status.
int run(const Options& options);

}  // namespace foldmix::app
