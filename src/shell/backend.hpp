#pragma once

// The window system the portable shell runs on. The program's main picks one
// (on Linux, shell::gtk::backend()) and hands it to app::run; tests hand in
// their own.

#include "common/result.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"

#include <filesystem>
#include <functional>

namespace foldmix::shell {

struct RunOptions {
  // Set when a WebDriver started the program with --automation.
  bool automation = false;
  // Started again by a restart request.
  std::filesystem::path executable;
};

// Builds the application (components initialised in registration order),
// creates the window when the event loop is ready, runs the setup hook and
// returns the exit status once the loop has ended. An error means the shell
// could not be built or set up; its text describes why.
using Backend = std::function<Result<int>(Builder& builder, Context context, const RunOptions& options)>;

}  // namespace foldmix::shell
