#pragma once

// The writing side of an extraction, shared by its threads: the folders and
// files that entries name, created below the destination without following
// any link, with the error text of each step, and each file's SHA-256
// computed while its bytes pass through. The destination itself is created
// with the first entry written into it. An output that only hashes writes
// nothing at all.

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "zip/extract.hpp"
#include "zip/reader.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace foldmix::zip {

class ExtractOutput {
 public:
  // Error texts name files under `shown_as` (the folder the destination
  // will become).
  // For an archive of `entries` entries.
  ExtractOutput(std::filesystem::path destination, std::filesystem::path shown_as, std::size_t entries);
  // Hashes each file entry and writes nothing, keeping the bytes of the
  // entry `keep` names; a failure names the entry.
  static ExtractOutput hashing_only(std::size_t entries, const KeptEntry& keep);

  // Safe to call from several threads at once, each entry index from one
  // thread at a time.
  Result<void> make_folder(std::string_view name);
  // Creates the file `name` (entry `index`) and writes the pieces into it,
  // `first` and then the rest of `data`, hashing them on the way. An entry
  // that gives more than `declared` bytes fails, and so does one that takes
  // the package beyond kMaxUnpackedBytes.
  Result<void> write_file(std::size_t index, std::string_view name, Piece first, PieceSource& data,
                          std::optional<std::uint64_t> declared);
  // The bytes of every file written so far.
  std::uint64_t unpacked() const { return unpacked_.load(); }
  // The files written, in the archive's order, and the kept entry's bytes.
  // Call once every thread is done.
  Unpacked take_result();

 private:
  ExtractOutput(std::size_t entries, KeptEntry keep);  // hashing only
  Result<void> keep_bytes(std::size_t index, std::string_view name, std::string_view bytes);
  Result<UniqueFd> open_folder(std::span<const std::string_view> parts);
  Result<UniqueFd> create_file(std::string_view name, const std::filesystem::path& output);

  const std::filesystem::path destination_;
  const std::filesystem::path shown_as_;
  const bool writes_ = true;
  // One slot per entry, filled by the thread that unpacks it.
  std::vector<std::optional<UnpackedFile>> files_;
  const KeptEntry keep_;
  std::vector<std::optional<std::string>> kept_;  // like files_, for the entries keep_ names
  std::mutex destination_mutex_;
  UniqueFd destination_fd_;  // once created and opened
  std::atomic<std::uint64_t> unpacked_{0};
};

}  // namespace foldmix::zip
