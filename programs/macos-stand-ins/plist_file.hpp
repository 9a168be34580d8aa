#pragma once

// Property-list files for the stand-in tools: read a dictionary, get a
// string from it. The files sit in folders a user controls, so they are
// read as common/regular_file reads them: never waiting on a FIFO or a
// device, only a regular file, and only up to a cap.

#include "common/regular_file.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace foldmix::stand_ins {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

inline constexpr std::size_t kMaxPlistBytes = 4 * 1024 * 1024;

enum class PlistRead { missing, unreadable, not_a_dictionary, ok };

struct PlistFile {
  PlistRead read = PlistRead::missing;
  PlistPtr dict;        // for ok
  std::string problem;  // for unreadable: why, as common/regular_file says it
};

// The file's top-level dictionary (XML or binary).
inline PlistFile read_plist_dict(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  auto bytes = read_small_file(file, {.max_bytes = kMaxPlistBytes, .too_large = "larger than 4 MiB"});
  if (!bytes) return {.read = PlistRead::unreadable, .problem = bytes.error()};
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes->size());  // bounded by kMaxPlistBytes
  if (plist_is_binary(bytes->data(), length))
    plist_from_bin(bytes->data(), length, &root);
  else
    plist_from_xml(bytes->data(), length, &root);
  PlistPtr owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return {.read = PlistRead::not_a_dictionary};
  return {.read = PlistRead::ok, .dict = std::move(owned)};
}

inline std::optional<std::string> dict_string(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  std::optional<std::string> text = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  std::free(value);
  return text;
}

}  // namespace foldmix::stand_ins
