// Feeds arbitrary bytes to the minisign readers: the input is a signature
// text and a key setting (public-key texts separated by ';' or white space)
// separated by a NUL byte, checked against a fixed file. Checks that every failure says why in valid UTF-8 and that a
// signature whose trusted comment cannot be read never verifies.

#include "common/text.hpp"
#include "platform/minisign.hpp"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// The file the seed signatures in fuzz/corpus/minisign/ were made for.
constexpr std::string_view kSignedContent = "foldmix update archive\n";

constexpr std::size_t kMaxFailureBytes = 1024;

fs::path make_scratch() {
  std::string pattern = (fs::temp_directory_path() / "minisign-fuzz-XXXXXX").string();  // TMPDIR from scripts/fuzz.sh
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  const fs::path root = pattern;
  std::ofstream(root / "update.tar.gz", std::ios::binary) << kSignedContent;
  return root;
}

const fs::path& scratch() {
  static const fs::path root = make_scratch();
  return root;
}

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
}

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "minisign_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void expect_good_failure(const std::string& failure) {
  if (failure.empty()) violation("failure without a message", failure);
  if (!foldmix::is_valid_utf8(failure)) violation("failure is not UTF-8", failure);
  if (failure.size() > kMaxFailureBytes) violation("failure text too long", failure);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch();
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto separator = input.find('\0');
  const std::string_view signature = input.substr(0, separator);
  const std::string_view key = separator == std::string_view::npos ? std::string_view{} : input.substr(separator + 1);

  const auto comment = foldmix::platform::trusted_comment(signature);
  if (comment && !foldmix::is_valid_utf8(*comment)) violation("trusted comment is not UTF-8", *comment);
  if (!comment) expect_good_failure(comment.error());

  const auto keys = foldmix::platform::read_minisign_keys(key);
  if (!keys) {
    expect_good_failure(keys.error());
    return 0;
  }
  const auto verified = foldmix::platform::verify_file(scratch() / "update.tar.gz", signature, *keys);
  if (!verified) {
    expect_good_failure(verified.error());
    return 0;
  }
  if (!comment) violation("verified a signature that cannot be read", signature);
  return 0;
}
