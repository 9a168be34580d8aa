#pragma once

// Property-list files for the stand-in tools: read a dictionary, get a
// string from it.

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace foldmix::stand_ins {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

enum class PlistRead { missing, not_a_dictionary, ok };

// The file's top-level dictionary (XML or binary).
inline PlistRead read_plist_dict(const std::filesystem::path& file, PlistPtr& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return PlistRead::missing;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  plist_t root = nullptr;
  if (plist_is_binary(bytes.data(), bytes.size()))
    plist_from_bin(bytes.data(), bytes.size(), &root);
  else
    plist_from_xml(bytes.data(), bytes.size(), &root);
  PlistPtr owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return PlistRead::not_a_dictionary;
  out = std::move(owned);
  return PlistRead::ok;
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
