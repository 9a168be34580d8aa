#pragma once

// Where this build put the programs the tests start, and where the source
// tree keeps the fixtures. The absolute paths are compiled into
// build_paths.cpp alone, so every other test object is the same in any
// checkout and comes from the compiler cache.

#include <filesystem>

namespace foldmix::testing {

// The folder of the stand-in tools and the update helper (libexec/).
std::filesystem::path stand_ins_dir();

std::filesystem::path vendor_service_program();
std::filesystem::path install_runner_program();
// A library that, preloaded, makes renameat2 fail as on a file system
// without name exchanges (tests/fault/no_exchange.cpp).
std::filesystem::path no_exchange_library();
// foldmix-list-fds [FILE]: writes the numbers of the descriptors it was
// started with, one a line, to FILE or standard output.
std::filesystem::path list_fds_program();

// The build folder itself.
std::filesystem::path build_dir();

// The built command-line tool, foldmix-plugin-installer-cli.
std::filesystem::path cli_program();

// The extension signer, foldmix-sign-extension (tools/extension-signer).
std::filesystem::path sign_extension_program();

// tests/fixtures in the source tree.
std::filesystem::path fixtures_dir();

}  // namespace foldmix::testing
