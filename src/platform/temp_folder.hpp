#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

namespace foldmix::platform {

// A private folder (mode 0700) under the system's temporary folder that is
// removed with everything in it when the holder goes away, on every way out.
class TempFolder {
 public:
  static Result<TempFolder> create(std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace foldmix::platform
