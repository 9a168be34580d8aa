#pragma once

// Which processors a program file is built for, read from its header, so an
// update built for another machine is refused before it is started. Both
// formats are read on every system: ELF (Linux) and Mach-O, thin or
// universal (macOS).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::platform {

// Enough of a file for every header read here, a universal Mach-O file's
// list of architectures included.
inline constexpr std::size_t kProgramHeaderBytes = 4096;

enum class ProgramFormat { elf, mach_o, unknown };

struct ProgramKind {
  ProgramFormat format = ProgramFormat::unknown;
  // "x86_64", "arm64", ...; for an unnamed one, e.g. "ELF machine 21". A
  // universal Mach-O file lists each architecture it holds.
  std::vector<std::string> architectures;
};

// Reads the start of a program file (at most kProgramHeaderBytes are used).
ProgramKind read_program_kind(std::span<const unsigned char> header);

// This program's own format and processor, as the compiler built it.
ProgramFormat native_program_format();
std::string_view native_architecture();

// Whether a program of this kind runs here: the native format, holding the
// native architecture.
bool runs_here(const ProgramKind& kind);

}  // namespace foldmix::platform
