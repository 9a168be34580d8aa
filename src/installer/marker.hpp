#pragma once

// The version marker (kVersionMarker) the installer writes into the
// extension's folder: the version it put there. The user can write it too,
// so what it holds is read with a size cap and taken only when it is a
// version number.

#include "common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace foldmix::installer {

// The marker holds one version number; a larger file is not read.
inline constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

struct MarkerReading {
  enum class State { missing, unreadable, empty, not_a_version, version };
  State state = State::missing;
  // The version (white space trimmed) for `version`, why it cannot be read
  // for `unreadable`; empty otherwise.
  std::string text;
};

// The marker of the extension folder `folder`. A name that leads nowhere
// (nothing there, or a link to nothing) is a missing marker.
MarkerReading read_marker(const std::filesystem::path& folder);

// Writes `version` as the marker of `folder`, replacing whatever stands at
// its name without following a link. Fails with "Failed to write version
// file: " and the operating system's text.
Result<void> write_marker(const std::filesystem::path& folder, const std::string& version);

}  // namespace foldmix::installer
