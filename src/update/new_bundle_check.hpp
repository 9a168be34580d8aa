#pragma once

// What an unpacked update must be before it takes the running bundle's
// place (private to the bundle replacement). A signature only says the
// vendor once built the archive; these checks bind it to this update: the
// version that was offered, newer than the one running, a program for this
// machine, and one that starts.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::update {

// The unpacked bundle: the folder `name` in the open staging folder
// `staging`, and its path (for starting its program).
struct StagedBundle {
  int staging = -1;
  std::string name;
  std::filesystem::path path;
};

struct NewBundleRules {
  std::string offered_version;  // the version the update manifest offered
  std::string running_version;  // this program's
};

// The line of a bundle marker that states the bundle's version:
// "version: 1.2.3".
inline constexpr std::string_view kMarkerVersionKey = "version: ";

// The version a bundle's marker text states, when it states one.
std::optional<std::string> marker_version(std::string_view marker_text);

// Checks, in this order, that the staged bundle states the offered version,
// that it is newer than the running one, and that its program is built for
// this machine; then writes the bundle to disk and starts its program once
// with --version. Fails with the reason the update is refused.
Result<void> check_new_bundle(const StagedBundle& staged, const NewBundleRules& rules);

}  // namespace foldmix::update
