// Reading a program's processor from its header: ELF in both byte orders,
// thin and universal Mach-O, and files that only look like programs.

#include "platform/program_arch.hpp"

#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace {

using Bytes = std::vector<unsigned char>;

// Only the fields that matter are filled in: class in byte 4 (2 is 64-bit), byte order in byte 5
// (1 little, 2 big), and the machine in bytes 18 and 19, stored in that order. Machine 21 becomes
// 15 00 in hex when little-endian and 00 15 when big-endian.
Bytes elf(unsigned char elf_class, unsigned char order, std::uint16_t machine) {
  Bytes header(64, 0);
  header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
  header[4] = elf_class;
  header[5] = order;
  const bool big = order == 2;
  header[18] = static_cast<unsigned char>(big ? machine >> 8 : machine & 0xff);
  header[19] = static_cast<unsigned char>(big ? machine & 0xff : machine >> 8);
  return header;
}

// The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian. The buffer must
// already reach at + 4, as nothing is grown here.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value, bool big) {
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned shift = big ? 24 - 8 * i : 8 * i;
    bytes[at + i] = static_cast<unsigned char>(value >> shift);
  }
}

// The 64-bit Mach-O magic and the processor type, both little-endian, in a header of 32 bytes.
Bytes thin_mach_o(std::uint32_t cpu_type) {
  Bytes header(32, 0);
  put_u32(header, 0, 0xfeedfacf, false);
  put_u32(header, 4, cpu_type, false);
  return header;
}

// Universal headers are big-endian: 8 bytes, then 20 for each slice, starting with its processor
// type. A count_field other than 0 replaces the true count; "UniversalCutShort" claims 9 slices,
// which need 188 bytes, in a header of 48.
Bytes universal(const std::vector<std::uint32_t>& cpu_types, std::uint32_t count_field = 0) {
  Bytes header(8 + 20 * cpu_types.size(), 0);
  put_u32(header, 0, 0xcafebabe, true);
  put_u32(header, 4, count_field != 0 ? count_field : static_cast<std::uint32_t>(cpu_types.size()), true);
  for (std::size_t i = 0; i < cpu_types.size(); ++i) put_u32(header, 8 + 20 * i, cpu_types[i], true);
  return header;
}

Bytes text(const std::string& content) { return Bytes(content.begin(), content.end()); }

TEST(ProgramKind, NamesTheProcessorsAHeaderIsBuiltFor) {
  struct Case {
    std::string name;
    Bytes header;
    ProgramFormat format;
    std::vector<std::string> architectures;
  };
  // A valid ELF file for a machine without a name keeps its number in the result, unlike a damaged
  // header, which has an unknown format and no architectures.
  const Case cases[] = {
      {"ElfX8664", elf(2, 1, 62), ProgramFormat::elf, {"x86_64"}},
      {"ElfArm64", elf(2, 1, 183), ProgramFormat::elf, {"arm64"}},
      {"ElfBigEndianPpc64", elf(2, 2, 21), ProgramFormat::elf, {"ppc64"}},
      {"ElfRiscv64", elf(2, 1, 243), ProgramFormat::elf, {"riscv64"}},
      {"ElfUnnamedMachine", elf(2, 1, 9999), ProgramFormat::elf, {"ELF machine 9999"}},
      {"MachOArm64", thin_mach_o(0x0100000c), ProgramFormat::mach_o, {"arm64"}},
      {"MachOUniversal", universal({0x01000007, 0x0100000c}), ProgramFormat::mach_o, {"x86_64", "arm64"}},
      // A Java class file starts like a universal binary; its version is no count of slices.
      {"JavaClassFile", universal({}, 0x00000034), ProgramFormat::unknown, {}},
      {"UniversalCutShort", universal({0x01000007, 0x0100000c}, 9), ProgramFormat::unknown, {}},
      {"ElfCutShort", Bytes{0x7f, 'E', 'L', 'F', 2, 1}, ProgramFormat::unknown, {}},
      {"Script", text("#!/bin/sh\nexit 0\n"), ProgramFormat::unknown, {}},
      {"Empty", Bytes{}, ProgramFormat::unknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramKind kind = read_program_kind(c.header);
    EXPECT_EQ(kind.format, c.format);
    EXPECT_EQ(kind.architectures, c.architectures);
  }
}

TEST(ProgramKind, ThisMachinesOwnProgramsRunHereAndOthersDoNot) {
  const std::string own = testing::file_text("/bin/true");
  const ProgramKind kind = read_program_kind(Bytes(own.begin(), own.end()));
  EXPECT_EQ(kind.architectures, std::vector<std::string>{std::string(native_architecture())});
  EXPECT_TRUE(runs_here(kind));

  // Format and processor must both match, so each of these two checks gets one right and the other
  // wrong.
  EXPECT_FALSE(runs_here({native_program_format(), {"no such processor"}}));
  // Picks whichever format is not native, so the test holds on ELF and Mach-O systems alike.
  const ProgramFormat foreign =
      native_program_format() == ProgramFormat::elf ? ProgramFormat::mach_o : ProgramFormat::elf;
  EXPECT_FALSE(runs_here({foreign, {std::string(native_architecture())}}));
  EXPECT_FALSE(runs_here({}));
}

}  // namespace
}  // namespace foldmix::platform
