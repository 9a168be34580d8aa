#pragma once

// What makes a folder a bundle of its own (private to the bundle
// replacement): the marker as a plain file, the program in bin/, and
// nothing that could belong to another program, so that replacing the
// folder whole takes nothing else along. A shared prefix (/usr/local,
// ~/.local, a home folder) that got a marker by mistake fails the last
// rules.

#include <string_view>

namespace foldmix::update {

enum class LayoutProblem {
  none,
  no_marker,          // no plain file .foldmix-bundle
  no_program,         // no plain executable file bin/foldmix-plugin-installer
  other_top_entries,  // something besides bin, lib, libexec, share and the marker
  other_programs,     // something besides the program in bin/
  other_helpers,      // something besides foldmix-plugin-installer/ in libexec/
};

// Checks the open folder `folder`; no symbolic link is followed.
LayoutProblem check_layout(int folder);

// "holds ..." for the last three problems, as in "{dir} holds other
// programs, so it is not a bundle of its own".
std::string_view layout_problem_text(LayoutProblem problem);

}  // namespace foldmix::update
