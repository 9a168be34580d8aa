#pragma once

// A test's own home folder, set as HOME for the holder's lifetime (and, on
// request, a temporary folder of its own as TMPDIR), with the places of the
// extension in it.

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <optional>

namespace foldmix::testing {

class SandboxHome {
 public:
  enum class Tmpdir { inherited, own };

  explicit SandboxHome(Tmpdir tmpdir = Tmpdir::inherited) {
    if (tmpdir == Tmpdir::own) {
      tmp_.emplace();
      tmp_env_.emplace("TMPDIR", tmp_->path().string());
    }
  }

  const std::filesystem::path& path() const { return home_.path(); }
  // The sandbox's TMPDIR; only with Tmpdir::own.
  const std::filesystem::path& tmp_path() const { return tmp_.value().path(); }

  std::filesystem::path extensions_dir() const { return path() / "Library/Application Support/Adobe/CEP/extensions"; }
  std::filesystem::path plugin_dir() const { return extensions_dir() / "com.foldmix.illustrator.cep"; }

 private:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  std::optional<TempDir> tmp_;
  std::optional<ScopedEnv> tmp_env_;
};

}  // namespace foldmix::testing
