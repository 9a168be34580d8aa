// Linux stand-in for the macOS `sw_vers`: reports this system's release.
//
//   sw_vers -productVersion
//   sw_vers -productName

#include "common/regular_file.hpp"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::string os_release(const std::string& key, const std::string& fallback) {
  // Read like any other file: never waiting on a FIFO, never past the cap.
  auto text = foldmix::read_small_file("/etc/os-release", {.max_bytes = kMaxOsReleaseBytes, .too_large = "too large"});
  if (!text) return fallback;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-productVersion") == 0) {
    std::printf("%s\n", os_release("VERSION_ID", "unknown").c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-productName") == 0) {
    std::printf("%s\n", os_release("NAME", "Linux").c_str());
    return 0;
  }
  std::fputs("usage: sw_vers -productVersion | -productName\n", stderr);
  return 1;
}
