#pragma once

// Bundles as a self-update finds them: a folder with the marker stating a
// version and a real program in bin/, one that starts, fails, is built for
// another processor or is no program at all.

#include "platform/program_arch.hpp"
#include "support/file_text.hpp"
#include "update/bundle.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace foldmix::testing {

enum class TestProgram {
  starts,          // exits 0 (this machine's true)
  fails,           // exits 1 (false)
  other_machine,   // true with another processor in its ELF header
  script,          // a shell script, no program file of its own
};

// The ELF machine number of a processor that is not this one.
inline int other_elf_machine() { return platform::native_architecture() == "arm64" ? 62 : 183; }
inline std::string other_architecture_name() { return platform::native_architecture() == "arm64" ? "x86_64" : "arm64"; }

inline std::string test_program_bytes(TestProgram program) {
  switch (program) {
    case TestProgram::starts: return file_text("/bin/true");
    case TestProgram::fails: return file_text("/bin/false");
    case TestProgram::other_machine: {
      std::string bytes = file_text("/bin/true");
      const int machine = other_elf_machine();
      bytes[18] = static_cast<char>(machine & 0xff);  // e_machine, little-endian on both
      bytes[19] = static_cast<char>(machine >> 8);
      return bytes;
    }
    case TestProgram::script: return "#!/bin/sh\nexit 0\n";
  }
  return {};
}

inline void write_bundle_file(const std::filesystem::path& file, const std::string& bytes,
                              std::filesystem::perms perms = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(file, perms);
}

// A bundle at `root` whose marker states `version` (none when empty).
inline void make_test_bundle(const std::filesystem::path& root, const std::string& version, TestProgram program) {
  write_bundle_file(root / ".foldmix-bundle",
                    "Foldmix Plugin Installer bundle\n" + (version.empty() ? "" : "version: " + version + "\n"));
  write_bundle_file(root / "bin" / update::kProgramName, test_program_bytes(program),
                    std::filesystem::perms(0755));
}

}  // namespace foldmix::testing
