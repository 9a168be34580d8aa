#pragma once

// A test's own home folder and temporary folder, and the places of the
// extension in them. Nothing in the process environment changes: code under
// test gets the places as an argument.

#include "installer/places.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>

namespace foldmix::testing {

class SandboxHome {
 public:
  const std::filesystem::path& path() const { return home_.path(); }
  // The sandbox's temporary folder, where its places put downloads.
  const std::filesystem::path& tmp_path() const { return tmp_.path(); }

  installer::Places places() const { return installer::Places(path(), tmp_path()); }

  std::filesystem::path extensions_dir() const { return places().extensions(); }
  std::filesystem::path plugin_dir() const { return places().own_extension(); }

 private:
  TempDir home_;
  TempDir tmp_;
};

}  // namespace foldmix::testing
