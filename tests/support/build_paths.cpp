/*
 * Turns path macros supplied by the build into filesystem paths, one function to a macro. The
 * check ahead of the functions stops the compile when a macro is undefined, so a new path needs a
 * definition in the build, an entry in that check and a function here. Whether anything exists at
 * a path is not looked at.
 */
#include "support/build_paths.hpp"

#if !defined(FOLDMIX_STAND_INS_DIR) || !defined(FOLDMIX_VENDOR_SERVICE) || !defined(FOLDMIX_INSTALL_RUNNER) || \
    !defined(FOLDMIX_NO_EXCHANGE) || \
    !defined(FOLDMIX_LIST_FDS) || !defined(FOLDMIX_FIXTURES_DIR) || !defined(FOLDMIX_CLI_PROGRAM) || \
    !defined(FOLDMIX_BUILD_DIR) || !defined(FOLDMIX_SIGN_EXTENSION)
#error "the build passes the test programs' paths to this file"
#endif

namespace foldmix::testing {

std::filesystem::path stand_ins_dir() { return FOLDMIX_STAND_INS_DIR; }
std::filesystem::path vendor_service_program() { return FOLDMIX_VENDOR_SERVICE; }
std::filesystem::path install_runner_program() { return FOLDMIX_INSTALL_RUNNER; }
std::filesystem::path no_exchange_library() { return FOLDMIX_NO_EXCHANGE; }
std::filesystem::path list_fds_program() { return FOLDMIX_LIST_FDS; }
std::filesystem::path cli_program() { return FOLDMIX_CLI_PROGRAM; }
std::filesystem::path sign_extension_program() { return FOLDMIX_SIGN_EXTENSION; }
std::filesystem::path fixtures_dir() { return FOLDMIX_FIXTURES_DIR; }
std::filesystem::path build_dir() { return FOLDMIX_BUILD_DIR; }

}  // namespace foldmix::testing
