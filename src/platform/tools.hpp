#pragma once

// The command-line tools this program runs for one user, as a value: the
// folders they are looked up in, in order, and the home folder they are
// started with. A program's entry point makes it once from its environment
// (tool_folders_from_environment, with the user's home); everything below
// takes it from there, so nothing else reads PATH or HOME to run a tool.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace foldmix::platform {

struct Tools {
  // Searched in order; only absolute folders are ever put here.
  std::vector<std::filesystem::path> folders;
  // The child's HOME (what `defaults` keeps its preferences under).
  std::filesystem::path home;
};

// The absolute entries of a PATH value, in order. A relative entry (the
// empty one included) names a folder below whatever the working folder
// happens to be, so it never counts.
std::vector<std::filesystem::path> absolute_path_entries(std::string_view path_variable);

// Where a program's tools are looked up: on Linux builds first the folder of
// stand-ins for the macOS tools installed beside the program, then the
// absolute entries of `path_variable` ("/usr/bin:/bin" when there is none).
// On macOS, defaults, open and sw_vers are only ever taken from /usr/bin
// whatever the folders say (platform::find_tool).
std::vector<std::filesystem::path> tool_folders(std::optional<std::string_view> path_variable);

// tool_folders for this process's PATH. Only the programs' entry points call
// this.
std::vector<std::filesystem::path> tool_folders_from_environment();

}  // namespace foldmix::platform
