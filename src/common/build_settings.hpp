#pragma once

// Settings fixed when the program is built (CMake cache variables). They are
// defined in one generated file, so that a change of setting, or a build of
// another checkout, recompiles that file alone.

namespace foldmix::build {

extern const char* const kApiBase;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdatePublicKey;
extern const char* const kApplicationsDir;
extern const char* const kExtraCaFile;

}  // namespace foldmix::build
