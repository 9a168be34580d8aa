#pragma once

// Fake command-line tools put first on PATH. Each records its argument list
// and exits with the code its test chose.

#include "support/scoped_env.hpp"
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

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace foldmix::testing
