#pragma once

// Putting a new folder in place of a live one. Where the file system can
// trade two names in one step, that is all it takes; where it cannot
// (network shares, some FUSE mounts) the live folder is first renamed to a
// set-aside name, then the new one is renamed in, and the set-aside one is
// renamed back when that fails. A set-aside folder is the previous version
// whole: whoever finds one left behind puts it back, never throws it away.

#include <expected>
#include <string>

namespace foldmix::platform {

enum class SwapMethod {
  // One exchange of the two names, the renames only where the file system
  // cannot exchange.
  exchange,
  // The renames only (what a file system without an exchange gets).
  renames,
};

struct SwapFailure {
  std::string reason;  // the operating system's text
  // The live folder was set aside and could not be put back: the previous
  // version now sits at the set-aside name, which must then be kept.
  bool previous_set_aside = false;
};

// A name in an open folder (or AT_FDCWD with a path).
struct FolderName {
  int dir;
  std::string name;
};

// Puts `replacement` in place of `live`; both, and `set_aside`, on one file
// system. Afterwards the previous folder is at `replacement`'s name after an
// exchange, at `set_aside`'s after the renames: the caller removes it.
std::expected<void, SwapFailure> swap_folders(const FolderName& replacement, const FolderName& set_aside,
                                              const FolderName& live, SwapMethod method = SwapMethod::exchange);

}  // namespace foldmix::platform
