#pragma once

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::platform {

// A folder with a unique name, a prefix and a random suffix, that is removed
// with everything in it when the holder goes away, on every way out. It is
// made and removed relative to the folder it sits in, following no link:
// by path, or relative to a descriptor for work that must not be redirected
// by a rename above it (the elevated update helper's).
class TempFolder {
 public:
  // A private folder (mode 0700) under the system's temporary folder.
  static Result<TempFolder> create(std::string_view prefix);
  // A folder in `parent` made with `mode` (reduced by the umask).
  static Result<TempFolder> create_in(const std::filesystem::path& parent, std::string_view prefix, mode_t mode);
  // The same in the open folder `parent`, which must stay open as long as
  // the holder; `parent_path` names it in path().
  static Result<TempFolder> create_at(int parent, const std::filesystem::path& parent_path, std::string_view prefix,
                                      mode_t mode);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

  // The folder itself, opened for reading without following a link.
  Result<UniqueFd> open() const;

  // Removes the folder now. Fails with the first error met; it is not
  // tried again.
  Result<void> remove();

  // Gives up the folder: it is no longer removed (it was moved elsewhere,
  // or is kept on purpose).
  void release();

 private:
  TempFolder(int parent, std::string name, std::filesystem::path path);

  int parent_;
  std::string name_;  // relative to parent_; empty once removed or released
  std::filesystem::path path_;
};

}  // namespace foldmix::platform
