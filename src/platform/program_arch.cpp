/*
 * Turns the first bytes of a program file into a format and a list of processor names, and
 * compares these with what this build was compiled for. The leading magic bytes select the ELF or
 * the Mach-O reader, which then settles the byte order before it reads the processor number. Input
 * that is too short or not recognized gives a default ProgramKind, whose unknown format makes
 * runs_here false. The match is by string, so the name tables and native_architecture must spell
 * each processor alike.
 */
#include "platform/program_arch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace foldmix::platform {
namespace {

enum class Order { little, big };

// Checks no bounds: the caller must have made sure that four bytes exist from `at`. Bytes are
// taken most significant first, so for little order the index runs down from at + 3: cf fa ed fe
// gives 0xfeedfacf.
std::uint32_t read_u32(std::span<const unsigned char> bytes, std::size_t at, Order order) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t index = order == Order::big ? at + i : at + 3 - i;
    value = (value << 8) | bytes[index];
  }
  return value;
}

std::uint16_t read_u16(std::span<const unsigned char> bytes, std::size_t at, Order order) {
  return order == Order::big ? static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1])
                             : static_cast<std::uint16_t>(bytes[at + 1] << 8 | bytes[at]);
}

// --- ELF -------------------------------------------------------------------

constexpr std::size_t kElfMachineAt = 18;

std::string elf_machine_name(std::uint16_t machine, bool is_64_bit) {
  constexpr std::array<std::pair<std::uint16_t, const char*>, 8> kNames = {{
      {3, "x86"},
      {8, "mips"},
      {20, "ppc"},
      {21, "ppc64"},
      {22, "s390x"},
      {40, "arm"},
      {62, "x86_64"},
      {183, "arm64"},
  }};
  // RISC-V uses one machine number for both widths, so the table alone could not tell them apart.
  if (machine == 243) return is_64_bit ? "riscv64" : "riscv32";
  for (const auto& [number, name] : kNames) {
    if (number == machine) return name;
  }
  return fmt::format("ELF machine {}", machine);
}

ProgramKind read_elf(std::span<const unsigned char> header) {
  // The machine field takes bytes 18 and 19, so 20 bytes are needed; this also covers the reads of
  // bytes 4 and 5.
  if (header.size() < kElfMachineAt + 2) return {};
  const bool is_64_bit = header[4] == 2;
  const Order order = header[5] == 2 ? Order::big : Order::little;
  return {ProgramFormat::elf, {elf_machine_name(read_u16(header, kElfMachineAt, order), is_64_bit)}};
}

// --- Mach-O ----------------------------------------------------------------

constexpr std::uint32_t kMachMagic32 = 0xfeedface;
constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kCpuArch64 = 0x01000000;
// A Java class file starts with the same bytes as a universal binary; its
// next field is a version number far above any real count of slices.
constexpr std::uint32_t kMaxFatSlices = 32;

// A 64-bit type is the 32-bit number with kCpuArch64 set: 12 | 0x01000000 is 0x0100000c, "arm64".
std::string mach_cpu_name(std::uint32_t cpu_type) {
  switch (cpu_type) {
    case 7: return "x86";
    case 7 | kCpuArch64: return "x86_64";
    case 12: return "arm";
    case 12 | kCpuArch64: return "arm64";
    case 18: return "ppc";
    case 18 | kCpuArch64: return "ppc64";
    default: return fmt::format("Mach-O CPU type {:#x}", cpu_type);
  }
}

ProgramKind read_fat(std::span<const unsigned char> header, bool wide_entries) {
  const std::size_t entry_bytes = wide_entries ? 32 : 20;
  const std::uint32_t slices = read_u32(header, 4, Order::big);
  // The count comes from the file, so it is limited before it is multiplied: 32 wide entries need
  // 8 + 32 * 32 = 1032 bytes. A list that runs past the header is refused whole, not reported in
  // part.
  if (slices == 0 || slices > kMaxFatSlices || 8 + slices * entry_bytes > header.size()) return {};
  ProgramKind kind{ProgramFormat::mach_o, {}};
  for (std::uint32_t i = 0; i < slices; ++i)
    kind.architectures.push_back(mach_cpu_name(read_u32(header, 8 + i * entry_bytes, Order::big)));
  return kind;
}

ProgramKind read_mach_o(std::span<const unsigned char> header) {
  if (header.size() < 8) return {};
  // The magic matches only in the order the file was written in, and the CPU type must be read in
  // that same order.
  for (const Order order : {Order::little, Order::big}) {
    const std::uint32_t magic = read_u32(header, 0, order);
    if (magic == kMachMagic32 || magic == kMachMagic64)
      return {ProgramFormat::mach_o, {mach_cpu_name(read_u32(header, 4, order))}};
  }
  // The universal header and its entries are big-endian whatever the order of the programs inside.
  const std::uint32_t magic = read_u32(header, 0, Order::big);
  if (magic == kFatMagic || magic == kFatMagic64) return read_fat(header, magic == kFatMagic64);
  return {};
}

}  // namespace

ProgramKind read_program_kind(std::span<const unsigned char> header) {
  header = header.first(std::min(header.size(), kProgramHeaderBytes));
  constexpr std::array<unsigned char, 4> kElfMagic = {0x7f, 'E', 'L', 'F'};
  if (header.size() >= 4 && std::equal(kElfMagic.begin(), kElfMagic.end(), header.begin())) return read_elf(header);
  return read_mach_o(header);
}

ProgramFormat native_program_format() {
#if defined(__APPLE__)
  return ProgramFormat::mach_o;
#else
  return ProgramFormat::elf;
#endif
}

std::string_view native_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "name this processor for the update's architecture check"
#endif
}

// One matching slice is enough, so a universal file with x86_64 and arm64 passes on either.
bool runs_here(const ProgramKind& kind) {
  return kind.format == native_program_format() &&
         std::ranges::find(kind.architectures, native_architecture()) != kind.architectures.end();
}

}  // namespace foldmix::platform
