// Feeds arbitrary bytes to the package signature verifier as the text of
// META-INF/signatures.xml, for a package of two files that the seeds sign.
// Every input must give a verdict: an invalid one says why, a valid one
// names its signer's key, which then matches itself as a pin.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "package_signature/package_signature.hpp"
#include "platform/sha256.hpp"

namespace {

namespace ps = foldmix::package_signature;

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "package_signature_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The files the seeds in fuzz/corpus/package_signature/ were signed over.
const std::vector<ps::PackageFile>& package_files() {
  static const std::vector<ps::PackageFile> files = {
      {"mimetype", foldmix::platform::sha256(std::string_view("application/vnd.adobe.air-ucf-package+zip")).value()},
      {"CSXS/manifest.xml", foldmix::platform::sha256(std::string_view("<ExtensionManifest/>\n")).value()},
  };
  return files;
}

// Inside the seeds' certificates' validity.
const ps::TimePoint kNow = std::chrono::system_clock::from_time_t(1'893'456'000);  // 2030-01-01

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ps::SignatureReport report = ps::verify_package_signature(text, package_files(), kNow);
  switch (report.verdict) {
    case ps::Verdict::unsigned_package:
      violation("a signature file read as no signature", text);
    case ps::Verdict::invalid:
      if (report.problem.empty()) violation("an invalid report without a reason", text);
      if (report.problem.find('\n') != std::string::npos) violation("a reason on more than one line", report.problem);
      break;
    case ps::Verdict::valid: {
      if (!report.problem.empty()) violation("a valid report with a reason", report.problem);
      const std::vector<std::string> pins{report.key_fingerprint};
      const auto pinned = ps::key_is_pinned(report, pins);
      if (!pinned || !*pinned) violation("a valid report's key does not match itself", report.key_fingerprint);
      break;
    }
  }
  return 0;
}
