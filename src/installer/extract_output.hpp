#pragma once

// The writing side of an extraction, shared by its threads: the folders and
// files that entries name, created below the destination without following
// any link, with the error text of each step. The destination itself is
// created with the first entry written into it.

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "installer/zip_reader.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace foldmix::installer {

class ExtractOutput {
 public:
  // Error texts name files under `shown_as` (the folder the destination
  // will become).
  ExtractOutput(std::filesystem::path destination, std::filesystem::path shown_as);

  // Safe to call from several threads at once.
  Result<void> make_folder(std::string_view name);
  // Creates the file `name` and writes the pieces into it, `first` and then
  // the rest of `data`. An entry that gives more than `declared` bytes
  // fails, and so does one that takes the package beyond kMaxUnpackedBytes.
  Result<void> write_file(std::string_view name, Piece first, PieceSource& data,
                          std::optional<std::uint64_t> declared);
  // The bytes of every file written so far.
  std::uint64_t unpacked() const { return unpacked_.load(); }

 private:
  Result<UniqueFd> open_folder(std::span<const std::string_view> parts);

  const std::filesystem::path destination_;
  const std::filesystem::path shown_as_;
  std::mutex destination_mutex_;
  UniqueFd destination_fd_;  // once created and opened
  std::atomic<std::uint64_t> unpacked_{0};
};

}  // namespace foldmix::installer
