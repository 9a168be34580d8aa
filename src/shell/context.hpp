#pragma once

// The fixed application context the shell runs: identity, the one window,
// the page permissions and the built-in page files.

#include "shell/assets.hpp"
#include "shell/permissions.hpp"

#include <string>

namespace foldmix::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string content;  // built-in page path, e.g. "index.html"
  std::string title;
  int width = 0;   // inner size in logical units
  int height = 0;
  bool resizable = true;
  bool centered = false;
  bool maximizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

struct Context {
  Identity identity;
  WindowConfig window;
  PermissionList permissions;
  AssetTable assets;
};

}  // namespace foldmix::shell
