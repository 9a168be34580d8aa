#pragma once

// A folder's contents as one comparable value: relative path to what is
// there, "dir", "file:<contents>" (long contents by size and hash),
// "link:<target>" or "other". Links are not followed.

#include "support/file_text.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace foldmix::testing {

using Tree = std::map<std::string, std::string>;
inline const std::string kDir = "dir";

inline std::string file_item(const std::string& contents) {
  if (contents.size() <= 64) return "file:" + contents;
  return "file:" + std::to_string(contents.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(contents));
}

inline Tree tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Tree items;
  if (!fs::exists(fs::symlink_status(root))) return items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) items[relative] = "link:" + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status)) items[relative] = kDir;
    else if (fs::is_regular_file(status)) items[relative] = file_item(file_text(it->path()));
    else items[relative] = "other";
  }
  return items;
}

}  // namespace foldmix::testing
