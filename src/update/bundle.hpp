#pragma once

// The installed application bundle and replacing it with a new one.
//
// On Linux a bundle is a folder of its own holding bin/, libexec/ and share/
// and the marker file ".foldmix-bundle"; `cmake --install` and the package
// create it. A program that does not run from such a folder (a build tree,
// a shared prefix) cannot update itself.

#include "common/build_settings.hpp"
#include "common/result.hpp"
#include "platform/tools.hpp"
#include "update/new_bundle_check.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace foldmix::update {

inline constexpr const char* kBundleMarker = ".foldmix-bundle";
// The program in the bundle's bin/ folder.
inline constexpr const char* const& kProgramName = build::kProgramName;
// Its command-line tool, the one other program bin/ may hold.
inline constexpr const char* const& kCliProgramName = build::kCliProgramName;
// The elevated helper, in the bundle's kLibexecFolder.
inline constexpr const char* const& kHelperName = build::kHelperProgramName;
inline constexpr const char* const& kLibexecFolder = build::kHelpersFolder;

// The bundle the program at `executable` belongs to, or why there is none:
// the executable, symbolic links resolved, must sit in <bundle>/bin/.
Result<std::filesystem::path> locate_bundle(const std::filesystem::path& executable);

// The folder `root`, symbolic links resolved, when it is a bundle this
// program may replace: no system folder ("/", a folder directly in "/" or
// directly in "/usr"), the marker as a plain file, the program in bin/, and
// nothing another program could own: at its top only bin, lib, libexec,
// share and the marker, in bin/ only the program, in libexec/ only its
// folder. A shared prefix such as /usr/local or a home folder that got a
// marker by mistake is refused, since replacing it would take everything
// else in it along.
Result<std::filesystem::path> check_bundle(const std::filesystem::path& root);

// Whether this process may create and rename entries beside the bundle.
bool can_replace_bundle(const std::filesystem::path& bundle);

// What the unpacked bundle must pass before the swap; the program passes
// check_new_bundle with the offer's rules.
using NewBundleCheck = std::function<Result<void>(const StagedBundle&)>;

// Unpacks the gzip tar `archive` (one top-level folder holding the new
// bundle) into a staging folder beside `bundle`, checks it is a bundle and
// passes `check`, writes it to disk, swaps the two atomically and removes
// the old one. On any failure the old bundle is left whole and the staging
// folder is removed.
Result<void> replace_bundle(const std::filesystem::path& archive, const std::filesystem::path& bundle,
                            const NewBundleCheck& check);

// A live bundle its caller has opened and checked already: the folder
// `name` in the open folder `parent`; `path` names it in messages.
struct OpenBundle {
  std::filesystem::path path;
  int parent = -1;
  std::string name;
};

// The same, with every create, rename and remove done relative to
// `live.parent`.
Result<void> replace_open_bundle(const std::filesystem::path& archive, const OpenBundle& live,
                                 const NewBundleCheck& check);

// Whether the open folder `folder` at `path` is a bundle this program may
// replace, by the rules of check_bundle, without following a link.
Result<void> check_open_bundle(int folder, const std::filesystem::path& path);

// The same through the elevated helper, which takes the bundle it replaces
// from its own location: asks for an administrator's password where the
// platform offers it; the helper verifies the archive against the build's
// public key and checks the new bundle against `offered_version` itself
// before touching anything. The password is asked for with the tool `tools`
// finds (pkexec).
Result<void> replace_bundle_elevated(const std::filesystem::path& archive, const std::string& signature_text,
                                     const std::filesystem::path& bundle, const std::string& offered_version,
                                     const platform::Tools& tools);

}  // namespace foldmix::update
