/*
 * Returns the folder path fixed by a macro at compile time; without it, compilation stops.
 */
#include "sample_extension.hpp"

#ifndef FOLDMIX_SAMPLE_EXTENSION_DIR
#error "FOLDMIX_SAMPLE_EXTENSION_DIR must name the sample extension folder"
#endif

namespace foldmix::vendor {

std::filesystem::path sample_extension_dir() { return FOLDMIX_SAMPLE_EXTENSION_DIR; }

}  // namespace foldmix::vendor
