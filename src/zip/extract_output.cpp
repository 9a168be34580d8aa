#include "zip/extract_output.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "platform/folder_beneath.hpp"
#include "platform/sha256.hpp"
#include "zip/extract.hpp"

#include <archive.h>
#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace foldmix::zip {
namespace fs = std::filesystem;

namespace {

// The parts as one relative path, when none of them is "", "." or "..";
// nothing for no parts at all (the destination itself).
std::optional<std::string> joined_plain(std::span<const std::string_view> parts) {
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace

ExtractOutput::ExtractOutput(fs::path destination, fs::path shown_as, std::size_t entries)
    : destination_(std::move(destination)), shown_as_(std::move(shown_as)), files_(entries) {}

ExtractOutput ExtractOutput::hashing_only(std::size_t entries, const KeptEntry& keep) {
  return ExtractOutput(entries, keep);
}

ExtractOutput::ExtractOutput(std::size_t entries, KeptEntry keep)
    : writes_(false), files_(entries), keep_(std::move(keep)), kept_(entries) {}

Unpacked ExtractOutput::take_result() {
  Unpacked result{.bytes = unpacked()};
  for (auto& slot : files_)
    if (slot) result.files.push_back(std::move(*slot));
  // Of two entries of the name, the later is the one an extraction leaves.
  for (auto& slot : kept_)
    if (slot) result.kept = std::move(*slot);
  files_.clear();
  kept_.clear();
  return result;
}

Result<void> ExtractOutput::keep_bytes(std::size_t index, std::string_view name, std::string_view bytes) {
  if (keep_.name.empty() || name != keep_.name) return {};
  auto& kept = kept_.at(index);
  if (!kept) kept.emplace();
  if (kept->size() + bytes.size() > keep_.max_bytes) return fail(std::string(keep_.too_large));
  kept->append(bytes);
  return {};
}

// The destination is opened once, by the first entry that needs it; while
// it cannot be made, each entry tries again and reports why not.
Result<UniqueFd> ExtractOutput::open_folder(std::span<const std::string_view> parts) {
  int top = -1;
  {
    const std::lock_guard lock(destination_mutex_);
    if (!destination_fd_) {
      std::error_code error;
      fs::create_directories(destination_, error);
      if (error) return fail(error.message());
      UniqueFd opened(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!opened) return fail(os_error(errno));
      destination_fd_ = std::move(opened);
    }
    top = destination_fd_.get();
  }
  // Most entries' folders exist by now: one call opens them where it can.
  if (const auto relative = joined_plain(parts)) {
    if (UniqueFd folder = platform::open_folder_beneath(top, *relative)) return folder;
  }
  return open_folder_chain(top, parts);
}

Result<void> ExtractOutput::make_folder(std::string_view name) {
  if (!writes_) return {};
  const auto parts = split_components(name);
  if (auto folder = open_folder(parts); !folder) {
    const fs::path output = shown_as_ / fs::path(std::string(name));
    return fail(fmt::format("Failed to create directory {}: {}", path_text(output), folder.error()));
  }
  return {};
}

Result<UniqueFd> ExtractOutput::create_file(std::string_view name, const fs::path& output) {
  auto parts = split_components(name);
  // An empty name stands for the destination itself, which is no file.
  const std::string file_name = parts.back().empty() ? "." : std::string(parts.back());
  parts.pop_back();
  auto folder = open_folder(parts);
  if (!folder) {
    return fail(
        fmt::format("Failed to create parent directory {}: {}", path_text(output.parent_path()), folder.error()));
  }
  auto file = create_regular_file(folder->get(), file_name);
  if (!file) return fail(fmt::format("Failed to create file {}: {}", path_text(output), file.error()));
  return file;
}

Result<void> ExtractOutput::write_file(std::size_t index, std::string_view name, Piece piece, PieceSource& data,
                                       std::optional<std::uint64_t> declared) {
  const fs::path output = shown_as_ / fs::path(std::string(name));
  UniqueFd file;
  if (writes_) {
    auto created = create_file(name, output);
    if (!created) return fail(created.error());
    file = std::move(*created);
  }

  platform::Sha256 hash;
  std::uint64_t size = 0;
  if (!writes_) kept_.at(index).reset();  // an entry read again starts afresh
  // A failed entry takes back what it added to the package's total, so
  // that writing it again counts it once.
  const auto write_failure = [&](std::string_view error) {
    unpacked_.fetch_sub(size);
    if (!writes_) return fail(fmt::format("Failed to read archive entry {}: {}", index, error));
    return fail(fmt::format("Failed to write file {}: {}", path_text(output), error));
  };
  // What the disk refused (full, say) names the file really written, not
  // the folder it is to become: that is where the space ran out.
  const auto disk_failure = [&](std::string_view error) {
    unpacked_.fetch_sub(size);
    return fail(fmt::format("Failed to write file {}: {}", path_text(destination_ / std::string(name)), error));
  };
  for (; piece.status == ARCHIVE_OK; piece = data.next()) {
    size += piece.bytes.size();
    const std::uint64_t total = unpacked_.fetch_add(piece.bytes.size()) + piece.bytes.size();
    // Bytes beyond what the header declared: the entry is damaged or
    // crafted to unpack to more than it admits.
    if (declared && size > *declared) return write_failure("the entry unpacks to more bytes than its header declares");
    if (total > kMaxUnpackedBytes)
      return write_failure(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
    const std::string_view bytes(piece.bytes.data(), piece.bytes.size());
    hash.update(bytes);
    if (!writes_)
      if (auto kept = keep_bytes(index, name, bytes); !kept) return write_failure(kept.error());
    if (file)
      if (auto written = write_all(file.get(), piece.bytes); !written) return disk_failure(written.error());
  }
  if (piece.status != ARCHIVE_EOF) return write_failure(piece.error);
  if (file)
    if (const int error = file.close(); error != 0) return disk_failure(os_error(error));
  auto digest = hash.finish();
  if (!digest) return write_failure(digest.error());
  files_.at(index) = UnpackedFile{.entry = std::string(name), .sha256 = *digest, .size = size};
  return {};
}

}  // namespace foldmix::zip
