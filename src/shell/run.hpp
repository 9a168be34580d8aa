#pragma once

// Runs the application on the platform's window system until it exits.

#include "common/result.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"

#include <filesystem>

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
Result<int> run(Builder& builder, Context context, const RunOptions& options);

}  // namespace foldmix::shell
