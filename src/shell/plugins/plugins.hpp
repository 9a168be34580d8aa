#pragma once

// The plug-in components the application registers with the shell.

#include "platform/http.hpp"
#include "shell/plugin.hpp"

#include <memory>
#include <string>

namespace foldmix::shell::plugins {

struct ShellOpenSettings {
  bool open_enabled = true;
  std::string open_pattern;  // ECMAScript regular expression every address must match
};

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
  std::string current_version;
  std::string target;          // the manifest's platform key
  platform::HttpOptions http;  // tests add their CA here
};

std::unique_ptr<Plugin> shell_open(ShellOpenSettings settings);
std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> updater(UpdaterSettings settings);
std::unique_ptr<Plugin> process();

}  // namespace foldmix::shell::plugins
