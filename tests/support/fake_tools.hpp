#pragma once

// Fake command-line tools in a folder of their own, handed to the code under
// test as the folder its tools are looked up in (nothing in the process
// environment changes). Each records its argument list and exits with the
// code its test chose.

#include "platform/tools.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace foldmix::testing {

class FakeTools {
 public:
  FakeTools();

  // A tool that records its arguments and exits 0 unless told otherwise.
  void add(const std::string& name);
  // A tool file that exists but cannot be executed.
  void add_unstartable(const std::string& name);

  // Exit code for every call, or for calls whose second argument is `arg2`;
  // "signal" ends the call by SIGKILL instead.
  void exit_with(const std::string& name, const std::string& code);
  void exit_with_for(const std::string& name, const std::string& arg2, const std::string& code);

  // Argument lists of every call of `name`, in call order.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

  const std::filesystem::path& dir() const { return dir_.path(); }

  // Tools looked up in this folder first, then in `then`, started with
  // `home` as their HOME.
  platform::Tools tools(const std::filesystem::path& home, const std::vector<std::filesystem::path>& then = {}) const {
    platform::Tools tools{.folders = {dir()}, .home = home};
    tools.folders.insert(tools.folders.end(), then.begin(), then.end());
    return tools;
  }

 private:
  TempDir dir_;
};

}  // namespace foldmix::testing
