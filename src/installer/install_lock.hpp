#pragma once

// One install or uninstall at a time per user, whether the window or the
// command-line tool asks for it: an advisory lock on a file of the
// installer's own, held while the extension's folder is being changed and
// let go when the holder goes away (or the process dies).

#include "common/result.hpp"
#include "installer/places.hpp"
#include "common/unique_fd.hpp"

#include <string_view>

namespace foldmix::installer {

inline constexpr std::string_view kInstallInProgress =
    "Another install or uninstall of the plugin is running. Wait until it has finished, then try again.";


class InstallLock {
 public:
  explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Takes the lock without waiting: fails with kInstallInProgress while another
// process (or another task of this one) holds it.
Result<InstallLock> take_install_lock(const Places& places);

}  // namespace foldmix::installer
