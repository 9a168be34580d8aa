// Feeds arbitrary bytes to extract_zip as an archive file, then checks that
// nothing was written next to or above the destination and that everything in
// it is a plain folder or file, and that one thread and several come to the
// same error text, or to the same files.

#include "zip/extract.hpp"
#include "zip_fuzzing.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every file written is capped at this size, so that a few bytes which inflate
// to gigabytes fail with EFBIG instead of filling the disk.
constexpr rlim_t kMaxFileSize = 8 << 20;

// root/archive.zip is the input; the destination is root/up/dest, so that a
// name climbing one or two levels would land in a folder checked below.
struct Scratch {
  fs::path root;
  fs::path archive;
  fs::path up;
  fs::path dest;
};

Scratch make_scratch() {
  const fs::path& root = foldmix::fuzzing::scratch_root("extract-zip-fuzz-");
  Scratch scratch{root, root / "archive.zip", root / "up", root / "up" / "dest"};
  fs::create_directories(scratch.up);
  return scratch;
}

const Scratch& scratch() {
  static const Scratch instance = make_scratch();
  return instance;
}

[[noreturn]] void violation(const std::string& what, const fs::path& path) {
  std::fprintf(stderr, "extract_zip_fuzzer: %s: %s\n", what.c_str(), path.c_str());
  std::abort();
}

void expect_only(const fs::path& folder, const std::set<std::string>& allowed) {
  for (const auto& item : fs::directory_iterator(folder)) {
    if (!allowed.contains(item.path().filename().string())) violation("written outside the destination", item.path());
  }
}

void expect_plain(const fs::path& dest) {
  if (!fs::exists(fs::symlink_status(dest))) return;
  if (!fs::is_directory(fs::symlink_status(dest))) violation("destination is not a folder", dest);
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) violation("not a plain folder or file", it->path());
  }
}

// What the destination holds: each path with "dir" or its file's bytes.
std::map<std::string, std::string> contents_of(const fs::path& dest) {
  std::map<std::string, std::string> items;
  if (!fs::exists(fs::symlink_status(dest))) return items;
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(dest).string();
    if (it->is_directory()) {
      items[relative] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      items[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return items;
}

struct Outcome {
  std::string error;
  std::map<std::string, std::string> contents;
};

Outcome extract_on(unsigned threads) {
  const Scratch& s = scratch();
  const auto result = foldmix::zip::extract_zip(s.archive, s.dest, {.threads = threads});
  if (!result && result.error().empty()) violation("failure without a message", s.archive);

  expect_only(s.root, {"archive.zip", "up"});
  expect_only(s.up, {"dest"});
  expect_plain(s.dest);
  Outcome outcome{result ? std::string() : result.error(), contents_of(s.dest)};

  std::error_code ignored;
  fs::remove_all(s.dest, ignored);
  if (fs::exists(fs::symlink_status(s.dest))) violation("destination could not be removed", s.dest);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  foldmix::fuzzing::cap_file_size(kMaxFileSize);
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const Outcome one = extract_on(1);
  const Outcome several = extract_on(4);
  if (several.error != one.error) violation("another error on several threads: " + several.error, s.archive);
  if (one.error.empty() && several.contents != one.contents) violation("other files on several threads", s.archive);
  return 0;
}
