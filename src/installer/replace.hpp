#pragma once

// The one way the extension's folder is replaced, whatever the package's
// origin (the version service, a file, a kept version): under the change
// lock, unpacked beside the extensions folder, checked (that it is this
// extension, and its signatures: package_trust.hpp), written to disk, kept
// for a later restore, swapped in with one exchange, then the debug mode
// switched on. Until the swap the installed extension stays exactly as it
// was; a failure removes what was made.

#include "common/result.hpp"
#include "installer/install_lock.hpp"
#include "installer/kept_versions.hpp"
#include "installer/package_trust.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace foldmix::installer {

// Takes the install lock, then puts back an extension folder that a run ended
// half-way through a swap left set aside and settles the kept versions,
// before anything looks at them.
Result<InstallLock> lock_and_recover(const Places& places);

// The version the marker records, given the folder the package was unpacked
// into: the version service's, or the one the package's manifest names.
using VersionOf = std::function<Result<std::string>(const std::filesystem::path& unpacked)>;

// What replace_extension tells its caller on the way.
struct ReplaceSteps {
  std::function<void()> unpacking;  // right before the package is unpacked
};

// Unpacks `package`, checks it against its own signature and `pins`,
// writes the marker, keeps the package (from `keep`; nothing when it is the
// current kept version already) and swaps the result in. Call under the
// install lock. Returns the version the marker records.
Result<std::string> replace_extension(const Places& places, const IncomingPackage& package, const VersionOf& version_of,
                                      const ReplaceSteps& steps, std::optional<PackageSource> keep,
                                      const PackagePins& pins);

}  // namespace foldmix::installer
