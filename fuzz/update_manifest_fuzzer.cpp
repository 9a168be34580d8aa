// Feeds arbitrary bytes to the update manifest reader as the body the update
// endpoint answered with, then checks that a failure says why in short valid
// UTF-8, that an offer is a newer semantic version with an https address and
// a readable signature, and that version order is antisymmetric.

#include "common/text.hpp"
#include "platform/minisign.hpp"
#include "update/release_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kRunning = "0.0.54";
constexpr std::string_view kPlatform = "darwin-x86_64";

// Failure texts quote at most short pieces of the input.
constexpr std::size_t kMaxFailureBytes = 1024;

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "update_manifest_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void expect_good_failure(const std::string& failure) {
  if (failure.empty()) violation("failure without a message", failure);
  if (!foldmix::is_valid_utf8(failure)) violation("failure is not UTF-8", failure);
  if (failure.size() > kMaxFailureBytes) violation("failure text too long", failure);
}

// Schemes are case-insensitive: "HTTPS://" is as much https as "https://".
bool has_https_scheme(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

void expect_fit_offer(std::string_view body, const foldmix::update::UpdateOffer& offer) {
  if (!nlohmann::json::accept(body)) violation("read a manifest that is not JSON", body);
  const auto order = foldmix::compare_versions(offer.version, kRunning);
  if (!order) violation("offered version is no semantic version", offer.version);
  if (*order <= 0) violation("offered version is not newer", offer.version);
  if (!has_https_scheme(offer.url)) violation("download address is not https", offer.url);
  if (!foldmix::platform::trusted_comment(offer.signature)) violation("signature cannot be read", offer.signature);
  // Throws, and so fails the run, on a value the page's record could not carry.
  (void)offer.raw.dump();
}

// The two halves of the input around its first line feed, compared both ways.
void expect_antisymmetric_order(std::string_view input) {
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return;
  const std::string_view a = input.substr(0, line_end), b = input.substr(line_end + 1);
  const auto ab = foldmix::compare_versions(a, b);
  const auto ba = foldmix::compare_versions(b, a);
  if (ab.has_value() != ba.has_value()) violation("versions read in one order only", input);
  if (!ab) {
    expect_good_failure(ab.error());
    return;
  }
  if (*ab != -*ba) violation("version order is not antisymmetric", input);
  if (*ab < -1 || *ab > 1) violation("version order out of range", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto read = foldmix::update::read_release_manifest(body, kRunning, kPlatform);
  if (!read)
    expect_good_failure(read.error());
  else if (*read)
    expect_fit_offer(body, **read);
  expect_antisymmetric_order(body);
  return 0;
}
