#pragma once

// A test's own home folder and temporary folder, and the places of the
// extension in them. Nothing in the process environment changes: code under
// test gets the places as an argument, and with them the tools it runs,
// started with the sandbox as their home.

#include "installer/places.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <vector>

namespace foldmix::testing {

class SandboxHome {
 public:
  const std::filesystem::path& path() const { return home_.path(); }
  // The sandbox's temporary folder, where its places put downloads.
  const std::filesystem::path& tmp_path() const { return tmp_.path(); }

  // The places in the sandbox, whose tools are the build's stand-ins
  // (`defaults` keeps its preferences in the sandbox).
  installer::Places places() const { return places_with_tools({stand_ins_dir()}); }
  // The same, with the tools looked up in `tool_folders` (a FakeTools'
  // folder, say) instead.
  installer::Places places_with_tools(std::vector<std::filesystem::path> tool_folders) const {
    return installer::Places(path(), tmp_path(), installer::Places::all_users_extensions(), std::move(tool_folders));
  }

  std::filesystem::path extensions_dir() const { return places().extensions(); }
  std::filesystem::path plugin_dir() const { return places().own_extension(); }

 private:
  TempDir home_;
  TempDir tmp_;
};

}  // namespace foldmix::testing
