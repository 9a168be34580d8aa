/*
 * Decides whether an unpacked update may take the place of the running version. check_new_bundle
 * runs its checks in a fixed order and stops at the first failure: the version stated in the
 * bundle's marker, the architecture read from the program's header, a flush to disk, and last a
 * start of the program itself. The new program is therefore run only after its version and
 * architecture have passed. Failures come back as Result errors, and the bundle is neither removed
 * nor swapped in here.
 */
#include "update/new_bundle_check.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/folder_exchange.hpp"
#include "platform/process.hpp"
#include "platform/program_arch.hpp"
#include "update/bundle.hpp"
#include "update/bundle_unpack.hpp"
#include "update/release_manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <vector>

namespace foldmix::update {
namespace {

constexpr std::size_t kMaxMarkerBytes = 4096;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxVersionOutput = 4096;
// A program that prints its version is done in well under a second; a slow
// disk or a loaded machine gets plenty more.
constexpr std::chrono::seconds kStartLimit{20};

Error refused(std::string_view why) { return fail(fmt::format("The update was refused: {}", why)); }

std::string program_in(const StagedBundle& staged) { return staged.name + "/bin/" + kProgramName; }

Result<std::string> staged_version(const StagedBundle& staged) {
  auto file = open_regular_file_at(staged.staging, staged.name + "/" + kBundleMarker, {.links = Links::refuse});
  if (!file) return refused(fmt::format("its bundle marker cannot be read: {}", file.error()));
  std::string text(kMaxMarkerBytes, '\0');
  auto got = read_some(file->fd.get(), text.data(), text.size());
  if (!got) return refused(fmt::format("its bundle marker cannot be read: {}", got.error()));
  // Cuts the buffer to the bytes read; the zero bytes behind them would otherwise be parsed as
  // marker text. A version line beyond the first 4096 bytes is not seen.
  text.resize(*got);
  auto version = marker_version(text);
  if (!version) return refused("its bundle does not state its version");
  return *version;
}

Result<void> check_version(const std::string& version, const NewBundleRules& rules) {
  // Compared as text, build metadata included: a marker with 1.2.3+4 does not match an offer of
  // 1.2.3, although the two rank equal in version order.
  if (version != rules.offered_version)
    return refused(fmt::format("it holds version {}, not the offered {}", shown_entry_name(version), rules.offered_version));
  auto order = compare_versions(version, rules.running_version);
  if (!order) return refused(order.error());
  if (*order <= 0)
    return refused(fmt::format("it holds version {}, which is not newer than the running {}", version,
                               rules.running_version));
  return {};
}

Result<void> check_architecture(const StagedBundle& staged) {
  auto file = open_regular_file_at(staged.staging, program_in(staged), {.links = Links::refuse});
  if (!file) return refused(fmt::format("its program cannot be read: {}", file.error()));
  std::vector<unsigned char> header(platform::kProgramHeaderBytes);
  auto got = read_some(file->fd.get(), reinterpret_cast<char*>(header.data()), header.size());
  if (!got) return refused(fmt::format("its program cannot be read: {}", got.error()));
  // A file shorter than the header leaves a shorter vector, so read_program_kind sees only bytes
  // that came from the file.
  header.resize(*got);
  const platform::ProgramKind kind = platform::read_program_kind(header);
  if (platform::runs_here(kind)) return {};
  if (kind.format != platform::native_program_format())
    return refused(fmt::format("its program is not a program for this computer ({})", platform::native_architecture()));
  return refused(fmt::format("its program is built for {}, not for this computer ({})",
                             fmt::join(kind.architectures, ", "), platform::native_architecture()));
}

Result<void> check_starts(const StagedBundle& staged) {
  const std::filesystem::path program = staged.path / "bin" / kProgramName;
  auto run = platform::run_program_capture(program, {"--version"}, kMaxVersionOutput, kStartLimit);
  if (!run) return refused(fmt::format("its program does not start: {}", run.error()));
  // Asked before the exit status, so a program that ran out of time is reported as such and not by
  // how it ended.
  if (run->timed_out)
    return refused(fmt::format("its program did not finish within {} seconds when asked for its version",
                               kStartLimit.count()));
  if (!run->status.code) return refused("its program was ended by a signal when asked for its version");
  if (*run->status.code != 0)
    return refused(fmt::format("its program failed with exit code {} when asked for its version", *run->status.code));
  // The output is only logged, not compared; the version that counts is the one in the marker.
  logging::info(logging::targets::updater, "the new program starts: {}", lossy_utf8(trim_white_space(run->out)));
  return {};
}

}  // namespace

std::optional<std::string> marker_version(std::string_view marker_text) {
  while (!marker_text.empty()) {
    // On a last line without a newline find gives npos, which min turns into the rest of the text.
    // Each turn removes at least one byte, so the loop ends.
    const size_t end = std::min(marker_text.find('\n'), marker_text.size());
    std::string_view line = marker_text.substr(0, end);
    marker_text.remove_prefix(std::min(end + 1, marker_text.size()));
    if (!line.starts_with(kMarkerVersionKey)) continue;
    std::string version = trim_white_space(line.substr(kMarkerVersionKey.size()));
    // The first line with the key decides: if its version is empty or longer than 64 bytes, later
    // lines are not tried.
    if (version.empty() || version.size() > kMaxVersionBytes) return std::nullopt;
    return version;
  }
  return std::nullopt;
}

Result<void> check_new_bundle(const StagedBundle& staged, const NewBundleRules& rules) {
  auto version = staged_version(staged);
  if (!version) return fail(version.error());
  if (auto checked = check_version(*version, rules); !checked) return checked;
  if (auto checked = check_architecture(staged); !checked) return checked;
  // A failed flush is reported as a write error, not as a refusal of the bundle.
  if (const int error = platform::flush_to_disk(staged.path.string()); error != 0)
    return fail(fmt::format("Failed to write the update to disk: {}", os_error(error)));
  return check_starts(staged);
}

}  // namespace foldmix::update
