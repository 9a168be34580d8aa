/*
 * Finds the bundle a program runs from, decides whether it may be replaced, and replaces it with
 * one unpacked from an archive. Both locating and replacing go through check_bundle, which
 * resolves links, opens the folder and has check_open_bundle judge it. The replacement unpacks
 * into a staging folder beside the live bundle, checks the result twice and only then swaps. Up to
 * the swap only the staging folder is written to; after it, that folder holds the old version and
 * is removed with it.
 */
#include "update/bundle.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/folder_swap.hpp"
#include "platform/temp_folder.hpp"
#include "update/bundle_layout.hpp"
#include "update/bundle_unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

namespace foldmix::update {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStagingPrefix = ".foldmix-update-";
constexpr const char* kNewName = "new";
constexpr const char* kBackupName = "previous";

Error cannot_update(const fs::path& folder, std::string_view why) {
  return fail(fmt::format("This copy of the installer cannot update itself: {} {}", path_text(folder), why));
}

Error not_installed_bundle(const fs::path& folder) { return cannot_update(folder, "is not an installed bundle"); }

// "/", a folder directly in it (/usr, /opt, /home, ...) or directly in /usr
// (/usr/local, /usr/lib, ...): folders other programs share. A bundle has a
// folder of its own below them, such as /opt/foldmix-plugin-installer.
bool is_system_folder(const fs::path& real) {
  // "/" has depth 0 and "/opt" depth 1, so both count. "/usr/local" has depth 2 and starts with
  // "usr", so it counts too, while "/opt/tool" does not.
  const fs::path relative = real.relative_path();
  const auto depth = std::distance(relative.begin(), relative.end());
  return depth <= 1 || (depth == 2 && *relative.begin() == "usr");
}

// The staging folder beside the bundle, made and removed relative to the
// bundle's folder, with everything in it when this goes away unless
// released, and open for the unpacking.
struct Staging {
  // Declared before the descriptor, so it is destroyed after it: the descriptor is closed first,
  // then the folder is removed.
  platform::TempFolder folder;
  UniqueFd fd;
};

Result<Staging> make_staging(int parent, const fs::path& parent_path) {
  // Mode 0700 keeps other users out of the half-unpacked bundle. Being in the bundle's parent
  // folder lets the later swap work by renaming.
  auto folder = platform::TempFolder::create_at(parent, parent_path, kStagingPrefix, 0700);
  if (!folder) return fail(folder.error());
  auto fd = folder->open();
  if (!fd) return fail(fd.error());
  return Staging{std::move(*folder), std::move(*fd)};
}

Result<UniqueFd> open_archive(const fs::path& archive) {
  const auto failure = [&](std::string_view error) {
    return fail(fmt::format("Failed to unpack the update: {}: {}", path_text(archive), error));
  };
  auto file = open_regular_file(archive);
  if (!file) return failure(file.error());
  return std::move(file->fd);
}

Error swap_failure(const platform::SwapFailure& failure, const Staging& staging) {
  // Without a set-aside previous version the live bundle is still in its place, so the reason
  // alone is enough. Otherwise the user has to be told where the old version went.
  if (!failure.previous_set_aside)
    return fail(fmt::format("Failed to put the new version in place: {}", failure.reason));
  return fail(fmt::format(
      "Failed to put the new version in place: {}, and the previous version could not be put back: it is in {}",
      failure.reason, path_text(staging.folder.path() / kBackupName)));
}

}  // namespace

Result<void> check_open_bundle(int folder, const fs::path& path) {
  // This test only counts the parts of the path, so `path` must already have its links resolved.
  if (is_system_folder(path)) return cannot_update(path, "is a system folder, not a bundle of its own");
  switch (const LayoutProblem problem = check_layout(folder)) {
    case LayoutProblem::none:
      return {};
    case LayoutProblem::no_marker:
    case LayoutProblem::no_program:
      return not_installed_bundle(path);
    default:
      return cannot_update(path, fmt::format("{}, so it is not a bundle of its own", layout_problem_text(problem)));
  }
}

Result<fs::path> check_bundle(const fs::path& root) {
  std::error_code error;
  // Resolving links first means the system folder test and the returned path refer to the real
  // folder, not to a link that leads to it.
  const fs::path real = fs::canonical(root, error);
  if (error) return not_installed_bundle(root);
  const UniqueFd folder(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    // A folder that cannot be opened is still told apart by its path, so a system folder gets the
    // more precise message.
    if (is_system_folder(real)) return cannot_update(real, "is a system folder, not a bundle of its own");
    return not_installed_bundle(real);
  }
  if (auto checked = check_open_bundle(folder.get(), real); !checked) return fail(checked.error());
  return real;
}

Result<fs::path> locate_bundle(const fs::path& executable) {
  std::error_code error;
  const fs::path real = fs::canonical(executable, error);
  if (error) return not_installed_bundle(executable.parent_path());
  const fs::path folder = real.parent_path();
  // For /opt/tool/bin/app the parent is "bin", so /opt/tool is checked. A program at /opt/tool/app
  // is turned down here.
  if (folder.filename() != "bin") return not_installed_bundle(folder);
  return check_bundle(folder.parent_path());
}

bool can_replace_bundle(const fs::path& bundle) {
  std::error_code error;
  const fs::path real = fs::canonical(bundle, error);
  if (error) return false;
  // The parent must be writable because entries are created and renamed in it. The bundle itself
  // must be too, since moving a folder to another parent changes its ".." entry.
  return ::access(real.parent_path().c_str(), W_OK | X_OK) == 0 && ::access(real.c_str(), W_OK | X_OK) == 0;
}

Result<void> replace_bundle(const fs::path& archive, const fs::path& bundle, const NewBundleCheck& check) {
  auto live = check_bundle(bundle);
  if (!live) return fail(live.error());
  // This descriptor is only lent to replace_open_bundle and stays open until that call has
  // returned.
  UniqueFd parent(::open(live->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail(fmt::format("Failed to put the new version in place: {}", os_error(errno)));
  return replace_open_bundle(archive, {*live, parent.get(), live->filename().string()}, check);
}

Result<void> replace_open_bundle(const fs::path& archive, const OpenBundle& live, const NewBundleCheck& check) {
  // Opened before the staging folder is made, so an unreadable archive leaves nothing to tidy up.
  auto archive_fd = open_archive(archive);
  if (!archive_fd) return fail(archive_fd.error());
  auto staging = make_staging(live.parent, live.path.parent_path());
  if (!staging)
    return fail(fmt::format("Failed to prepare the update beside {}: {}", path_text(live.path), staging.error()));
  logging::info(logging::targets::updater, "Unpacking the update into {}", path_text(staging->folder.path()));
  auto top = unpack_bundle(archive_fd->get(), staging->fd.get(), kNewName);
  if (!top) return fail(top.error());
  // The layout is checked before the caller's own check, which can therefore count on the marker
  // and the program being there.
  if (auto checked = check_unpacked_bundle(staging->fd.get(), kNewName, *top); !checked) return checked;
  if (auto checked = check({staging->fd.get(), kNewName, staging->folder.path() / kNewName}); !checked) return checked;

  const int staging_fd = staging->fd.get();
  // Both the new version and the backup name are in the staging folder. If the swap has to set the
  // live bundle aside, it lands there as "previous".
  auto swapped = platform::swap_folders({staging_fd, kNewName}, {staging_fd, kBackupName}, {live.parent, live.name});
  if (!swapped) {
    auto failure = swap_failure(swapped.error(), *staging);
    // The staging folder now holds the previous version, so its automatic removal has to be called
    // off or the user would lose it.
    if (swapped.error().previous_set_aside) staging->folder.release();
    return failure;
  }
  logging::info(logging::targets::updater, "The new version is in place at {}", path_text(live.path));
  // The new version is already live at this point, so a failed removal is logged and the update
  // still counts as done.
  if (auto removed = staging->folder.remove(); !removed)
    logging::warn(logging::targets::updater, "Could not remove the previous version: {}", removed.error());
  return {};
}

}  // namespace foldmix::update
