#pragma once

// A chain of nested folders deeper than a path may name at once: made one
// folder at a time relative to the one before, and removed the same way when
// the holder goes away, should the code under test have left it.

#include "common/safe_tree.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::testing {

class DeepFolders {
 public:
  // `levels` folders named `name`, one in the other, in `top` (made when
  // missing); the innermost holds the file `file` with the text "deep" when
  // one is named. ok() says whether all of it was made.
  DeepFolders(std::filesystem::path top, std::size_t levels, std::string_view name = "a",
              std::optional<std::string> file = std::nullopt)
      : top_(std::move(top)) {
    const std::vector<std::string_view> chain(levels, name);
    auto bottom = open_folders(top_, chain);
    if (!bottom) return;
    if (file) {
      auto written = create_regular_file(bottom->get(), *file);
      if (!written || !write_all(written->get(), std::string_view("deep"))) return;
    }
    ok_ = true;
  }
  DeepFolders(const DeepFolders&) = delete;
  DeepFolders& operator=(const DeepFolders&) = delete;
  ~DeepFolders() {
    struct stat info {};
    if (::lstat(top_.c_str(), &info) == 0) static_cast<void>(remove_tree(top_));
  }

  bool ok() const { return ok_; }

  // The relative path of the innermost folder: "a/a/…/a".
  static std::string chain_path(std::size_t levels, std::string_view name = "a") {
    std::string path;
    for (std::size_t i = 0; i < levels; ++i) (path += i == 0 ? "" : "/") += name;
    return path;
  }

 private:
  std::filesystem::path top_;
  bool ok_ = false;
};

}  // namespace foldmix::testing
