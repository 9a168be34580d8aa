/*
 * Gives the program's version as the FOLDMIX_PROGRAM_VERSION macro expands it.
 */
#include "common/program_version.hpp"

namespace foldmix {

std::string_view program_version() { return FOLDMIX_PROGRAM_VERSION; }

}  // namespace foldmix
