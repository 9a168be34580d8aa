/*
 * Replaces a live folder by exchanging two names or, failing that, by two renames. An exchange the
 * file system does not support falls through to the renames, while any other exchange error is
 * returned at once. The helpers pass errno values around, and these become text only when a
 * SwapFailure is built.
 */
#include "platform/folder_swap.hpp"

#include "common/unique_fd.hpp"
#include "platform/folder_exchange.hpp"

#include <stdio.h>

#include <cerrno>

namespace foldmix::platform {
namespace {

int rename_at(const FolderName& from, const FolderName& to) {
  return ::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) == 0 ? 0 : errno;
}

std::expected<void, SwapFailure> swap_by_renames(const FolderName& replacement, const FolderName& set_aside,
                                                 const FolderName& live) {
  // Never over an earlier set-aside copy: that one may be all that is left
  // of a version.
  if (const int error = rename_without_replacing(live.dir, live.name, set_aside.dir, set_aside.name); error != 0)
    return std::unexpected(SwapFailure{os_error(error)});
  if (const int error = rename_at(replacement, live); error != 0) {
    // `error` already holds the errno of the failed rename, so this rename back cannot replace the
    // reason that gets reported.
    const bool restored = rename_at(set_aside, live) == 0;
    return std::unexpected(SwapFailure{os_error(error), !restored});
  }
  return {};
}

}  // namespace

std::expected<void, SwapFailure> swap_folders(const FolderName& replacement, const FolderName& set_aside,
                                              const FolderName& live, SwapMethod method) {
  if (method == SwapMethod::exchange) {
    const int error = exchange_names(replacement.dir, replacement.name, live.dir, live.name);
    if (error == 0) return {};
    if (!rename_flag_unsupported(error)) return std::unexpected(SwapFailure{os_error(error)});
  }
  return swap_by_renames(replacement, set_aside, live);
}

}  // namespace foldmix::platform
