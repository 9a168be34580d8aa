/*
 * Decides whether an open folder is laid out as a bundle that shares its space with nothing else,
 * and words the result for messages. Checks run in a fixed order and the first problem found is
 * returned, so a later value implies that the earlier checks passed. Both the live bundle and a
 * freshly unpacked one are judged by it.
 */
#include "update/bundle_layout.hpp"

#include "common/safe_tree.hpp"
#include "update/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::update {
namespace {

constexpr std::array<std::string_view, 5> kTopEntries = {kBundleMarker, "bin", "lib", "libexec", "share"};

// True for an empty list, so an empty libexec/ is accepted.
bool only(const std::vector<std::string>& names, std::string_view allowed) {
  return std::ranges::all_of(names, [&](const std::string& name) { return name == allowed; });
}

bool is_plain_file(int folder, const std::string& path, mode_t required_bits = 0) {
  struct stat info {};
  // Not following links means that a link at the final name is not a regular file and fails. With
  // S_IXUSR required, mode 0755 passes and 0644 does not.
  return ::fstatat(folder, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & required_bits) == required_bits;
}

}  // namespace

LayoutProblem check_layout(int folder) {
  if (!is_plain_file(folder, kBundleMarker)) return LayoutProblem::no_marker;
  const auto top = names_in(folder, ".");
  const auto bin = names_in(folder, "bin");
  // A top folder or bin/ that cannot be listed is reported the same way as a missing program.
  if (!top || !bin || !is_plain_file(folder, std::string("bin/") + kProgramName, S_IXUSR))
    return LayoutProblem::no_program;
  if (!std::ranges::all_of(*top, [](const std::string& name) { return std::ranges::count(kTopEntries, name) > 0; }))
    return LayoutProblem::other_top_entries;
  const bool only_ours = std::ranges::all_of(
      *bin, [](const std::string& name) { return name == kProgramName || name == kCliProgramName; });
  if (!only_ours) return LayoutProblem::other_programs;
  // libexec/ is optional, but when there it holds the program's folder alone.
  const std::string helpers_folder = std::filesystem::path(kLibexecFolder).filename();
  if (const auto helpers = names_in(folder, "libexec"); helpers && !only(*helpers, helpers_folder))
    return LayoutProblem::other_helpers;
  return LayoutProblem::none;
}

std::string_view layout_problem_text(LayoutProblem problem) {
  switch (problem) {
    case LayoutProblem::other_top_entries:
      return "holds more than bin, lib, libexec, share and the bundle marker";
    case LayoutProblem::other_programs:
      return "holds other programs";
    case LayoutProblem::other_helpers:
      return "holds other programs' helpers";
    // Callers word the missing marker and missing program themselves, so these have no text here.
    default:
      return "";
  }
}

}  // namespace foldmix::update
