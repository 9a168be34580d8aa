#pragma once

// What every successful install keeps for a later restore or repair: its
// package and the list of the files it put in place, under the installer's
// own folder in Application Support (never where CEP looks for extensions).
// The current version and the one before it are kept, nothing older. Each
// kept version is a numbered folder, the newest the current one; a version
// is prepared whole beside them before the swap and numbered after it.
// Which one is installed, the version marker in the extension's folder says.

#include "common/result.hpp"
#include "installer/file_list.hpp"
#include "installer/marker.hpp"
#include "installer/package_trust.hpp"
#include "installer/places.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foldmix::installer {

inline constexpr std::string_view kKeptPackage = "package.zxp";
inline constexpr std::string_view kKeptFileList = "files.json";

// `folder`, one of the installer's own (Places::kept_versions,
// Places::set_aside), made owner-only when missing. A link there, or a folder
// of another user, is refused.
Result<std::filesystem::path> private_folder(const std::filesystem::path& folder);

struct KeptVersion {
  std::filesystem::path folder;
  FileList list;
  std::filesystem::path package() const { return folder / kKeptPackage; }
  // The package as an install takes it, with its detached signature, if any.
  IncomingPackage incoming() const;
  const std::string& version() const { return list.version; }
};

// The two newest kept versions are the current one (what the last install
// put in place) and the previous one (what it replaced). A kept version that
// cannot be read keeps its place: it is never passed over for an older one.
struct KeptVersions {
  std::optional<KeptVersion> current;   // nothing when there is none or it cannot be read
  std::optional<KeptVersion> previous;  // the same
  // Prepared by an install that ended between its swap and numbering it.
  std::optional<KeptVersion> pending;
  bool current_unreadable = false;   // there is a current one, but it cannot be read
  bool previous_unreadable = false;  // the same for the previous one

  // Whether no install kept anything, readable or not.
  bool none() const { return !current && !current_unreadable && !pending; }
};

// Only reads. What is not the installer's own (another owner, a link, a name
// it does not give) is left out; a kept version that cannot be read is
// logged with the reason.
KeptVersions read_kept_versions(const Places& places);

// The kept versions that can describe the extension folder whose marker
// reads `marker`, the current one first: the current one and one an install
// left pending after its swap, each only when its version is the marker's.
// A marker that holds no version number leaves the current one, which the
// last install recorded. Never the previous one: a repair from it would put
// an older version in place of the installed one.
std::vector<const KeptVersion*> kept_as_installed(const KeptVersions& kept, const MarkerReading& marker);

// Where a version's package comes from, which says how it is kept: a
// download is moved, a file the user named is copied, a kept package is
// linked.
enum class PackageSource { download, users_file, kept };

// A version being kept: prepared whole and written to disk before the swap,
// numbered as the current one after it (record), removed on every other way out.
class PendingVersion {
 public:
  // Keeps `package`, the detached signature that came with it (beside it,
  // as kKeptPackage with kDetachedSignatureSuffix) and `list`, the files
  // about to be put in place (marker included).
  static Result<PendingVersion> prepare(const Places& places, const std::filesystem::path& package, PackageSource source,
                                        const FileList& list, const std::optional<std::string>& detached_signature);

  PendingVersion(PendingVersion&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  PendingVersion& operator=(PendingVersion&&) = delete;
  ~PendingVersion();

  // Makes it the current version; the one that was current becomes the
  // previous one, and older ones are removed.
  Result<void> record();

 private:
  explicit PendingVersion(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;  // empty once recorded
};

// Call under the install lock, before anything looks at the kept versions: a
// version prepared by an install that ended after its swap is recorded when
// the extension's own folder holds its files, and dropped otherwise; what killed runs
// left half-made is removed.
void settle_kept_versions(const Places& places);

// Removes every kept version (uninstall); the copies a repair set aside
// stay where the user can find them. Call under the install lock.
Result<void> forget_kept_versions(const Places& places);

}  // namespace foldmix::installer
