// Feeds arbitrary bytes to read_macos_info_plist as a bundle's Info.plist,
// then checks that a failure says why and that a record is fit for the JSON
// answer: valid UTF-8 throughout and a year the rules can produce.

#include "common/text.hpp"
#include "detection/detection.hpp"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The bundle path need not exist; it holds no year, so the year comes from
// the version alone.
const fs::path kBundle = "/Applications/Adobe Illustrator.app";

fs::path make_scratch() {
  const fs::path base = fs::temp_directory_path();  // scripts/fuzz.sh points TMPDIR at a scratch folder
  std::string pattern = (base / "info-plist-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

const fs::path& scratch() {
  static const fs::path root = make_scratch();
  return root;
}

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
}

[[noreturn]] void violation(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "info_plist_fuzzer: %s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

void expect_fit_for_json(const foldmix::detection::IllustratorInfo& info) {
  static const std::set<std::string> years = {"unknown", "2021", "2022", "2023", "2024", "2025", "2026"};
  if (!years.contains(info.year)) violation("year the rules cannot produce", info.year);
  if (info.path != kBundle.string()) violation("path is not the bundle's", info.path);
  if (!foldmix::is_valid_utf8(info.version)) violation("version is not UTF-8", info.version);
  // Throws, and so fails the run, on text the JSON answer could not carry.
  (void)nlohmann::ordered_json(info).dump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch();
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path plist = scratch() / "Info.plist";
  {
    std::ofstream out(plist, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const auto info = foldmix::detection::read_macos_info_plist(plist, kBundle);
  if (!info) {
    if (info.error().empty()) violation("failure without a message", plist.string());
    return 0;
  }
  expect_fit_for_json(*info);
  return 0;
}
