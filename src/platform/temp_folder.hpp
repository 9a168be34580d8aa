#pragma once

#include "common/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>

namespace foldmix::platform {

// A folder with a unique name that is removed with everything in it when
// the holder goes away, on every way out.
class TempFolder {
 public:
  // A private folder (mode 0700) under the system's temporary folder.
  static Result<TempFolder> create(std::string_view prefix);
  // A folder in `parent` named `prefix` and a random suffix, made with
  // `mode` (reduced by the umask).
  static Result<TempFolder> create_in(const std::filesystem::path& parent, std::string_view prefix, mode_t mode);

  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

  // Gives up the folder: it is no longer removed (it was moved elsewhere).
  void release() { path_.clear(); }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace foldmix::platform
