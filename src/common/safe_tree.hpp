#pragma once

// Writing a tree of folders and files from names an archive supplies, so that
// nothing lands outside the folder it is written into: names are walked one
// folder at a time with openat, no symbolic link below the top is followed,
// and only plain files are written.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix {

// How many folders deep a walk that only reads goes below the folder it
// starts in; a deeper folder ends the walk with a failure. Twice what a
// package may hold, so that whatever an install wrote is walked whole, and
// few enough that the descriptors and paths a walk holds stay small.
inline constexpr std::size_t kMaxWalkDepth = 128;

// Why a walk stopped at a folder deeper than kMaxWalkDepth.
std::string nested_too_deep();

// The parts of a slash-separated name, empty and "." parts included.
std::vector<std::string_view> split_components(std::string_view name);

// Whether a name stays inside the folder it is joined to: no NUL, not
// absolute, and its ".." parts never climb above that folder.
bool stays_inside(std::string_view name);

// The name's parts with empty and "." parts dropped and each ".." taking
// back the part before it; nothing when the name is not stays_inside.
std::optional<std::vector<std::string_view>> normalized_components(std::string_view name);

// How the folders a walk creates get their permissions: `mode` masked by the
// umask, or exactly `mode` when `exact`.
struct FolderMode {
  mode_t mode = 0777;
  bool exact = false;
};

// Opens the folder reached by walking `components` down from the open folder
// `top`, creating missing folders on the way. A symbolic link met on the way
// fails the walk, and ".." goes back to the folder opened before it, never
// above `top`.
Result<UniqueFd> open_folder_chain(int top, std::span<const std::string_view> components, FolderMode mode = {});

// The same from a folder given by path, which is created when missing.
Result<UniqueFd> open_folders(const std::filesystem::path& destination,
                              std::span<const std::string_view> components);

// Creates or truncates the plain file `name` in the open folder `folder`.
// A symbolic link, FIFO or other special file at the name is refused. With
// `exact_mode` the file gets exactly those permissions, else 0666 masked by
// the umask.
Result<UniqueFd> create_regular_file(int folder, const std::string& name,
                                     std::optional<mode_t> exact_mode = std::nullopt);

// The names in the folder `name` of the open folder `parent`, in listing
// order, without "." and ".."; nothing when `name` is a symbolic link, no
// folder, or cannot be read.
std::optional<std::vector<std::string>> names_in(int parent, const std::string& name);

// Removes `name` from the open folder `parent` with everything below it,
// working relative to each folder's descriptor and following no symbolic
// link (a link is removed, not what it points to). A tree of any depth is
// removed with a few dozen descriptors at most: a folder deep below `name`
// is first moved up into it. Fails with the first error met; what could be
// removed is gone.
Result<void> remove_tree_at(int parent, const std::string& name);

// The same for a path: its last name is removed as above, the folders that
// lead to it are reached as the path names them.
Result<void> remove_tree(const std::filesystem::path& path);

// Writes every byte, retrying after interruptions.
Result<void> write_all(int fd, std::span<const char> bytes);

}  // namespace foldmix
