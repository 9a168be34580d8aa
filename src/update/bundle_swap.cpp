/*
 * Puts a new folder in the place of a live one, by one exchange or by two renames with a way back.
 * With the exchange method the renames are used only when the file system lacks support; another
 * error ends the swap at once.
 */
#include "update/bundle_swap.hpp"

#include "common/unique_fd.hpp"
#include "platform/folder_exchange.hpp"

#include <stdio.h>

#include <cerrno>

namespace foldmix::update {
namespace {

std::expected<void, SwapFailure> rename_with_backup(int staging, const std::string& new_name,
                                                    const std::string& backup_name, int parent,
                                                    const std::string& live_name) {
  // If this first rename fails nothing has moved, so the failure keeps its default of no bundle
  // left in staging.
  if (::renameat(parent, live_name.c_str(), staging, backup_name.c_str()) != 0)
    return std::unexpected(SwapFailure{os_error(errno)});
  if (::renameat(staging, new_name.c_str(), parent, live_name.c_str()) == 0) return {};
  // Saved before the restoring rename, which may overwrite errno and hide the real reason.
  const int error = errno;
  const bool restored = ::renameat(staging, backup_name.c_str(), parent, live_name.c_str()) == 0;
  // The flag is set only when the restoring rename failed too, leaving no folder at the live name.
  return std::unexpected(SwapFailure{os_error(error), !restored});
}

}  // namespace

std::expected<void, SwapFailure> swap_bundles(int staging, const std::string& new_name, const std::string& backup_name,
                                              int parent, const std::string& live_name, SwapMethod method) {
  if (method == SwapMethod::exchange) {
    const int error = platform::exchange_names(staging, new_name, parent, live_name);
    if (error == 0) return {};
    if (!platform::rename_flag_unsupported(error)) return std::unexpected(SwapFailure{os_error(error)});
  }
  return rename_with_backup(staging, new_name, backup_name, parent, live_name);
}

}  // namespace foldmix::update
