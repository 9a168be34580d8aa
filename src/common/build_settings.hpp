#pragma once

// Settings fixed when the program is built (CMake cache variables). They are
// defined in one generated file, so that a change of setting, or a build of
// another checkout, recompiles that file alone.

namespace foldmix::build {

extern const char* const kApiBase;
extern const char* const kUpdateEndpoint;
// Key lists, each item separated by ';' or white space; empty: none.
// Minisign public keys (Base64 text of each public-key file) that sign the
// installer's updates, and those that sign extension packages.
extern const char* const kUpdatePublicKey;
extern const char* const kExtensionPublicKeys;
// SHA-256 fingerprints, in hex, of the SubjectPublicKeyInfo of the
// certificates allowed to sign extension packages.
extern const char* const kExtensionSigners;
extern const char* const kApplicationsDir;
extern const char* const kExtraCaFile;
// The PEM text of the roots, besides the system's, that a package
// timestamp's authority must chain to; empty: the system's alone.
extern const char* const kTimestampRoots;

// The installed programs' names, as in <prefix>/bin/ and libexec/.
extern const char* const kProgramName;       // the window
extern const char* const kCliProgramName;    // the command-line tool
extern const char* const kHelperProgramName; // the elevated update helper
// Where the helpers and the stand-in tools sit, relative to the prefix
// ("libexec/<program name>").
extern const char* const kHelpersFolder;

}  // namespace foldmix::build
