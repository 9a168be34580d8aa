// Feeds arbitrary bytes to read_bundle_identity as a package's CEP manifest,
// then checks that a failure says why and that a version it accepts is fit
// for the marker file and the log: short, and letters, digits and ". - + _".

#include "installer/manifest.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void violation(const char* what, const std::string& detail) {
  std::fprintf(stderr, "package_manifest_fuzzer: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool is_version_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view manifest(reinterpret_cast<const char*>(data), size);
  const auto identity = foldmix::installer::read_bundle_identity(manifest);
  if (!identity) {
    if (identity.error().empty()) violation("failure without a message", std::string(manifest));
    return 0;
  }
  const std::string& version = identity->version;
  if (version.empty() || version.size() > 64) violation("version of that length accepted", version);
  for (char c : version)
    if (!is_version_character(c)) violation("version with a character outside the set", version);
  return 0;
}
