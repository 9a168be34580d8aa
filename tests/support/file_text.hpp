#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace foldmix::testing {

// A file's whole contents as bytes; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace foldmix::testing
