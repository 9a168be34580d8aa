#pragma once

// Swapping the unpacked bundle with the live one (private to the bundle
// replacement).

#include <expected>
#include <string>

namespace foldmix::update {

enum class SwapMethod {
  // One atomic exchange of the two folders, falling back to the backup
  // renames where the file system does not support it.
  exchange,
  // Live bundle to a backup name, new bundle to the live name, and the
  // backup back when the second rename fails.
  rename_with_backup,
};

struct SwapFailure {
  std::string reason;  // the operating system's text
  // The backup could not be put back, so the previous bundle now sits at
  // `backup_name` in the staging folder, which must then be kept.
  bool previous_left_in_staging = false;
};

// Puts `new_name` from the open staging folder in place of `live_name` in
// the open folder `parent`. Afterwards the previous bundle is in the staging
// folder (at `new_name` after an exchange, at `backup_name` after renames).
std::expected<void, SwapFailure> swap_bundles(int staging, const std::string& new_name, const std::string& backup_name,
                                              int parent, const std::string& live_name, SwapMethod method);

}  // namespace foldmix::update
