#pragma once

// The plug-in components of the shell itself; the application adds its own
// (the updater) beside them.

#include "shell/plugin.hpp"

#include <memory>
#include <string>

namespace foldmix::shell::plugins {

struct ShellOpenSettings {
  bool open_enabled = true;
  std::string open_pattern;  // ECMAScript regular expression every address must match
};

std::unique_ptr<ShellComponent> shell_open(ShellOpenSettings settings);
std::unique_ptr<ShellComponent> dialog();
std::unique_ptr<ShellComponent> process();

}  // namespace foldmix::shell::plugins
