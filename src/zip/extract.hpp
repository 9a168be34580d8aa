#pragma once

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "platform/sha256.hpp"
#include "zip/extract_plan.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foldmix::zip {

struct ExtractOptions {
  // The folder the destination will become, named in error texts in its
  // place; the destination itself when empty.
  std::filesystem::path shown_as;
  // How many threads unpack entries at once; 0: one per processor, up to
  // kMaxExtractThreads.
  unsigned threads = 0;
};

// For hash_zip_entries: the entry whose bytes are kept as well (the
// package's signature file), and the most of them kept.
struct KeptEntry {
  std::string name;
  std::size_t max_bytes = 0;
  std::string_view too_large;  // the failure when it holds more
};

inline constexpr unsigned kMaxExtractThreads = 4;

// A file entry as an extraction wrote it: its name in the archive, and the
// SHA-256 and size of the bytes written, computed while they were written
// (what the package's signature and the kept list of files are checked
// and built from, without reading the files back).
struct UnpackedFile {
  std::string entry;
  platform::Sha256Digest sha256{};
  std::uint64_t size = 0;
};

struct Unpacked {
  std::uint64_t bytes = 0;          // what the files written hold
  std::vector<UnpackedFile> files;  // one per file entry, in the archive's order
  std::optional<std::string> kept;  // hash_zip_entries: the KeptEntry's bytes, when the archive has it
};

// An archive file, open, with every entry's header read in one pass and
// the package limits (extract_plan.hpp) checked before anything is
// unpacked.
struct Archive {
  UniqueFd file;
  ExtractPlan plan;

  std::size_t entries() const { return plan.entries.size(); }
};

// Opens the ZIP archive at `path` and reads its headers. Fails with "Failed
// to open ZXP file {path}: {reason}" or "Failed to read ZXP archive: {reason}"
// (libarchive's text, or the package limit the archive goes beyond).
Result<Archive> open_archive(const std::filesystem::path& path);

// Unpacks every entry of `archive` into `destination` with the result of
// unpacking them one after the other in the archive's order: the same
// files, and on failure the error of the first failing entry. Entries are
// spread over threads where their order cannot matter (no two name the same
// file, and none a file where another puts a folder). The destination is
// created with the first entry written into it. Only folders and plain
// files are made: permissions, owners, times and link types from the
// archive are ignored, and a symbolic-link entry becomes a file holding the
// link's target text. An entry that unpacks to more bytes than its header
// declares fails.
//
// The first failure ends the extraction; what was written before it stays.
// A failure the headers show (an unsafe name, an unreadable header) comes
// before anything after it is written; one found while unpacking or writing
// (damaged data, a full disk) may leave entries after it that other threads
// had already written.
//
// Returns what was written.
Result<Unpacked> extract_zip(const Archive& archive, const std::filesystem::path& destination,
                             const ExtractOptions& options = {});

// open_archive and extract_zip in one, for a caller with nothing to do
// between them.
Result<Unpacked> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const ExtractOptions& options = {});

// Reads every entry of the archive as extract_zip does, on the same threads
// and with the same checks, and writes nothing: each file entry's digest. A
// failure names the entry: "Failed to read archive entry {index}: {error}".
Result<Unpacked> hash_zip_entries(const Archive& archive, const KeptEntry& keep = {},
                                  const ExtractOptions& options = {});

// The bytes of the file entry `entry.name` (the last entry of that name, the
// one an extraction leaves), read on their own and written nowhere; nothing
// when the archive has no file entry of that name. Fails with
// entry.too_large when it holds more than entry.max_bytes, or as
// hash_zip_entries does: "Failed to read archive entry {index}: {error}".
Result<std::optional<std::string>> read_entry(const Archive& archive, const KeptEntry& entry);

// Whether an entry name stays inside the destination: no NUL, not absolute,
// and its ".." components never climb above the folder it is joined to.
bool is_safe_entry_name(std::string_view name);

}  // namespace foldmix::zip
