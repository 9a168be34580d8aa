#pragma once

// Where an install builds the new extension folder, and what a run that was
// killed part-way leaves behind. The new folder is built beside the
// extensions folder, never in it (CEP loads every folder in it), on the same
// file system, so that it can be put in place with one rename. A folder on
// its way out is first renamed there too, then removed.

#include "common/result.hpp"
#include "platform/temp_folder.hpp"

#include <filesystem>
#include <string_view>

namespace foldmix::installer {

// Name prefixes of the installer's own folders; a leftover is recognised by
// them. The package download's folder in the system's temporary folder
// carries the process id after its prefix.
inline constexpr std::string_view kStagingPrefix = ".foldmix-staging-";
inline constexpr std::string_view kRemovingPrefix = ".foldmix-removing-";
inline constexpr std::string_view kDownloadPrefix = "foldmix-install-";
// A live extension folder set aside while the new one is renamed in, where
// the file system cannot exchange two names; the prefix is followed by the
// folder's own name. It is the previous version whole: the next run puts it
// back (or removes it once the new one is in its place), never sweeps it.
inline constexpr std::string_view kSetAsidePrefix = ".foldmix-set-aside-";

// The folder that holds the extensions folder (links resolved), where the
// staging folders go.
Result<std::filesystem::path> staging_parent(const std::filesystem::path& extensions);

// A new, empty staging folder in `parent` with the usual folder permissions.
Result<platform::TempFolder> make_staging_folder(const std::filesystem::path& parent);

// The package download's temporary folder in `temp`, named for this process.
Result<platform::TempFolder> make_download_folder(const std::filesystem::path& temp);

// Puts `staging` in place of `destination` in one step; where the file
// system cannot exchange names, by setting the live folder aside beside the
// staging folder first (kSetAsidePrefix). Afterwards the previous folder (or
// link) sits at the staging path, for its holder to remove. Fails with the
// errno text; `destination` is then as it was, unless it could not be put
// back: then it stays set aside for the next run to put back.
Result<void> put_in_place(const std::filesystem::path& staging, const std::filesystem::path& destination);

// Puts back into `extensions` what a run ended between setting a live folder
// aside in `parent` and putting the new one in place left there; a set-aside
// folder whose place is taken again is the old one, and is removed. Call
// only under the install lock.
void put_back_set_aside(const std::filesystem::path& parent, const std::filesystem::path& extensions);

// Renames `folder` out of the extensions folder into `parent`, then removes
// it. Fails with the operating system's text.
Result<void> move_out_and_remove(const std::filesystem::path& folder, const std::filesystem::path& parent);

// Removes what earlier runs left: staging and removal folders in `parent`
// (call only under the install lock, when no other run is using them) and
// download folders in `temp` of processes that no longer run. Errors are ignored.
void sweep_leftovers(const std::filesystem::path& parent, const std::filesystem::path& temp);

}  // namespace foldmix::installer
