#pragma once

// Where each entry's compressed data lies in a ZIP file, read straight from
// its central directory and local headers, so that an entry can be inflated
// in one piece without libarchive. Only a plainly laid out archive is
// described: the end record where libarchive finds it, the central directory
// exactly where that record says and up to it, no ZIP64 fields, no bytes
// prepended to the archive and no record of a special file type (device,
// socket, unknown), whose data libarchive does not hand out. For anything else the answer is nothing, and
// libarchive reads every entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace foldmix::zip {

// One central-directory record.
struct RawEntry {
  std::uint64_t header_offset = 0;  // of the local header
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// The records of the archive open as `fd`, in the order of their local
// headers, which is the order libarchive's seekable reader lists entries in.
std::optional<std::vector<RawEntry>> read_raw_directory(int fd);

// The local header's size (where the data starts, counted from the header),
// once the header is checked against the record: the signature, the same
// method, no encryption, sizes and CRC either left out or the record's, and
// `name` (the entry's name as libarchive read it from this header) equal to
// the header's name. `header` holds the file's bytes from the header on, at
// least local_header_prefix(name) of them.
std::optional<std::uint64_t> local_header_size(std::span<const unsigned char> header, const RawEntry& entry,
                                               std::string_view name);
std::size_t local_header_prefix(std::string_view name);

// The offset of the entry's data, read from the file the same way.
std::optional<std::uint64_t> locate_data(int fd, const RawEntry& entry, std::string_view name);

}  // namespace foldmix::zip
