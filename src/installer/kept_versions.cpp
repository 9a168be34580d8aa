/*
 * Keeps the packages of installed versions in a private store, so that a version can be read back
 * or installed again. The folder names in the store carry the state: PendingVersion::prepare fills
 * a ".building-" folder and renames it to "pending", and record() renames that to the next number
 * once the install has succeeded. read_kept_versions takes the highest number as the current
 * version and the next one down as the previous. If a run ends between those steps,
 * settle_kept_versions decides from the files in the extension's folder whether the pending
 * version is numbered or dropped.
 */
#include "installer/kept_versions.hpp"

#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unsigned_decimal.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"
#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;
constexpr std::string_view kPendingName = "pending";
constexpr std::string_view kBuildingPrefix = ".building-";

// Uses lstat, so a symbolic link to a folder does not pass, nor does a missing path or a folder
// belonging to another user.
bool owned_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// A kept version's number is its folder's name: digits only.
std::optional<std::uint32_t> number_of(std::string_view name) {
  // Refused here so that "+3" cannot stand for the same version as "3".
  if (name.starts_with('+')) return std::nullopt;
  return parse_u32(name);
}

// The numbered kept versions in `store`, newest first.
std::map<std::uint32_t, fs::path, std::greater<>> numbered(const fs::path& store) {
  // The descending order is relied on by the callers: begin() is the newest version. A store that
  // cannot be read gives an empty map, and an error midway ends the walk with what was found so
  // far.
  std::map<std::uint32_t, fs::path, std::greater<>> found;
  std::error_code ec;
  for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
    if (auto number = number_of(it->path().filename().string()); number && owned_folder(it->path()))
      found.emplace(*number, it->path());
  return found;
}

// Gives nothing for a folder without a readable file list or a regular package file, logging why.
// The package's content is not checked against anything here.
std::optional<KeptVersion> read_kept(const fs::path& folder) {
  if (!owned_folder(folder)) return std::nullopt;
  auto text = read_small_utf8_file(
      folder / kKeptFileList,
      {.open = {.links = Links::refuse}, .max_bytes = kMaxFileListBytes, .too_large = "the file list is too large"},
      "the file list is not UTF-8");
  auto list = text ? parse_file_list(*text) : fail(text.error());
  if (!list) {
    logging::warn(kTarget, "Ignoring the kept version in {}: {}", path_text(folder), list.error());
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat((folder / kKeptPackage).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    logging::warn(kTarget, "Ignoring the kept version in {}: its package is missing", path_text(folder));
    return std::nullopt;
  }
  return KeptVersion{folder, std::move(*list)};
}

// Cleanup must not fail the caller's work, so the result is dropped.
void remove_quietly(const fs::path& path) { static_cast<void>(remove_tree(path)); }

// Keeps the two newest kept versions, read or not, and nothing else of ours.
void prune(const fs::path& store) {
  // With 6, 5 and 4 in the store, 6 and 5 stay and 4 goes. Unnumbered entries of this user go as
  // well, a "pending" folder included, so this runs only after the pending version has taken its
  // number.
  std::vector<fs::path> keep;
  for (const auto& [number, folder] : numbered(store))
    if (keep.size() < 2) keep.push_back(folder);
  std::error_code ec;
  for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (std::ranges::find(keep, it->path()) != keep.end() || ::lstat(it->path().c_str(), &info) != 0 ||
        info.st_uid != ::getuid())
      continue;
    remove_quietly(it->path());
  }
}

Result<void> copy_package(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Puts the package into the version being prepared, as its source allows,
// readable by its owner only.
Result<void> keep_package(const fs::path& package, PackageSource source, const fs::path& kept) {
  // A downloaded package is moved, while an already kept one is hard-linked so that its own
  // version keeps it. If the rename or link fails, as it does across file systems, the package is
  // copied instead.
  const bool placed = (source == PackageSource::download && ::rename(package.c_str(), kept.c_str()) == 0) ||
                      (source == PackageSource::kept && ::link(package.c_str(), kept.c_str()) == 0);
  if (!placed)
    if (auto copied = copy_package(package, kept); !copied) return copied;
  // A moved or linked file brings its old mode along, so the mode is set whichever way the package
  // arrived.
  if (::chmod(kept.c_str(), 0600) != 0) return fail(os_error(errno));
  return {};
}

// Writes `text` as the file `name` of `folder`, readable by its owner only.
Result<void> write_owner_only_file(const fs::path& folder, const std::string& name, std::string_view text) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(os_error(errno));
  auto file = create_regular_file(dir.get(), name, 0600);
  if (!file) return fail(file.error());
  if (auto written = write_all(file->get(), text); !written) return written;
  // Closed by hand because a write error may be reported only at close, where a destructor would
  // lose it.
  if (const int error = file->close(); error != 0) return fail(os_error(error));
  return {};
}

// Turns a prepared folder into the newest version: with 4 and 5 kept it becomes 6, and prune then
// removes 4. Pruning waits for the rename, so a failure leaves the older versions as they were.
Result<void> number_as_current(const fs::path& store, const fs::path& folder) {
  const auto kept = numbered(store);
  const std::uint64_t next = kept.empty() ? 1 : std::uint64_t{kept.begin()->first} + 1;
  const int error = platform::rename_without_replacing(AT_FDCWD, folder, AT_FDCWD, store / std::to_string(next));
  if (error != 0) return fail(os_error(error));
  prune(store);
  return {};
}

}  // namespace

// An existing folder is accepted if it is a real one of this user's, but its mode is left as it
// is. Errors from creating the parents are not checked, since mkdir then fails and reports it.
Result<fs::path> private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Failed to create {}: {}", path_text(folder), os_error(errno)));
  if (!owned_folder(folder)) return fail(fmt::format("{} is not a folder of this user's", path_text(folder)));
  return folder;
}

IncomingPackage KeptVersion::incoming() const {
  return {.file = package(), .name = path_text(package()), .detached_signature = read_detached_signature(package())};
}

// Slots go by number, not by readability: if 5 cannot be read and 4 can, current stays empty with
// current_unreadable set, and 4 is still previous, not promoted.
KeptVersions read_kept_versions(const Places& places) {
  KeptVersions versions;
  const fs::path store = places.kept_versions();
  if (!owned_folder(store)) return versions;
  const auto slots = numbered(store);
  auto slot = slots.begin();
  if (slot != slots.end()) {
    versions.current = read_kept(slot->second);
    versions.current_unreadable = !versions.current;
    ++slot;
  }
  if (slot != slots.end()) {
    versions.previous = read_kept(slot->second);
    versions.previous_unreadable = !versions.previous;
  }
  if (fs::path pending = store / kPendingName; owned_folder(pending)) versions.pending = read_kept(pending);
  return versions;
}

// The pending version counts too, as an install may have put its files in place without reaching
// record(). Without a version in the marker, the current one is the only candidate. The pointers
// point into `kept`, which must outlive them.
std::vector<const KeptVersion*> kept_as_installed(const KeptVersions& kept, const MarkerReading& marker) {
  std::vector<const KeptVersion*> found;
  if (marker.state != MarkerReading::State::version) {
    if (kept.current) found.push_back(&*kept.current);
    return found;
  }
  for (const auto* version : {&kept.current, &kept.pending})
    if (*version && (*version)->version() == marker.text) found.push_back(&**version);
  return found;
}

Result<PendingVersion> PendingVersion::prepare(const Places& places, const fs::path& package, PackageSource source, const FileList& list,
                                               const std::optional<std::string>& detached_signature) {
  // What the list's reader would refuse fails the keep before anything is written.
  auto text = file_list_text(list);
  if (!text) return fail(fmt::format("Failed to write the file list: {}", text.error()));
  auto store = private_folder(places.kept_versions());
  if (!store) return fail(store.error());
  // Built inside the store, so the later rename to "pending" stays within one file system.
  auto building = platform::TempFolder::create_in(*store, fmt::format("{}{}-", kBuildingPrefix, ::getpid()), 0700);
  if (!building) return fail(building.error());
  if (auto kept = keep_package(package, source, building->path() / kKeptPackage); !kept)
    return fail(fmt::format("Failed to keep the package: {}", kept.error()));
  if (detached_signature) {
    const std::string name = fmt::format("{}{}", kKeptPackage, kDetachedSignatureSuffix);
    if (auto kept = write_owner_only_file(building->path(), name, *detached_signature); !kept)
      return fail(fmt::format("Failed to keep the package's signature: {}", kept.error()));
  }
  if (auto written = write_owner_only_file(building->path(), std::string(kKeptFileList), *text); !written)
    return fail(fmt::format("Failed to write the file list: {}", written.error()));
  // Flushed before the rename, because after a crash the name "pending" is taken to mean a
  // completely written version.
  if (const int error = platform::flush_to_disk(building->path().string()); error != 0)
    return fail(fmt::format("Failed to write the kept version to disk: {}", os_error(error)));
  const fs::path pending = *store / kPendingName;
  // A leftover pending folder has to go first: rename does not replace a folder that has contents.
  remove_quietly(pending);
  if (::rename(building->path().c_str(), pending.c_str()) != 0) return fail(os_error(errno));
  building->release();
  return PendingVersion(pending);
}

// A version that was never recorded is removed, so an install that fails after prepare leaves no
// pending folder behind.
PendingVersion::~PendingVersion() {
  if (!folder_.empty()) remove_quietly(folder_);
}

// The path is cleared only on success. After a failure the destructor still removes the folder,
// and a second call after a success does nothing.
Result<void> PendingVersion::record() {
  if (folder_.empty()) return {};
  auto recorded = number_as_current(folder_.parent_path(), folder_);
  if (recorded) folder_.clear();
  return recorded;
}

// Removes leftover ".building-" folders whichever process made them, so no other install may be
// preparing a version meanwhile.
void settle_kept_versions(const Places& places) {
  const fs::path store = places.kept_versions();
  if (!owned_folder(store)) return;
  const fs::path plugin_folder = places.own_extension();
  std::error_code ec;
  for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kBuildingPrefix) && owned_folder(it->path()))
      remove_quietly(it->path());
  const fs::path pending = store / kPendingName;
  if (!owned_folder(pending)) return;
  const auto kept = read_kept(pending);
  // Matching files mean the interrupted install got as far as replacing the extension, so only the
  // numbering was left to do. One changed or missing file is enough to drop the pending version
  // instead.
  if (kept && fs::is_directory(fs::symlink_status(plugin_folder, ec)) &&
      compare_files(plugin_folder, kept->list).none()) {
    if (number_as_current(store, pending))
      logging::info(kTarget, "Recorded version {} as installed, which an interrupted install had put in place",
                    kept->version());
    // Also reached when the numbering failed: the pending folder then stays for a later call to
    // try again.
    return;
  }
  remove_quietly(pending);
}

Result<void> forget_kept_versions(const Places& places) {
  const fs::path store = places.kept_versions();
  std::error_code ec;
  // A store that does not exist counts as success. The link itself is examined, so a dangling one
  // is not mistaken for a missing store.
  if (!fs::exists(fs::symlink_status(store, ec))) return {};
  if (auto removed = remove_tree(store); !removed)
    return fail(fmt::format("Failed to remove {}: {}", path_text(store), removed.error()));
  return {};
}

}  // namespace foldmix::installer
