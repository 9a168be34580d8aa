// Feeds arbitrary bytes to the version service's reply parser, then checks
// that a failure says why in short valid UTF-8, that only well-formed JSON
// is ever read, and that a reply read survives being written out and read
// again unchanged.

#include "api/version_service.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Failure texts quote at most a short piece of the input.
constexpr std::size_t kMaxFailureBytes = 1024;

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "version_reply_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string written(const foldmix::api::ApiResponse& reply) {
  nlohmann::ordered_json json = {
      {"code", reply.code}, {"data", {{"version", reply.data.version}, {"zxp", reply.data.zxp}}}, {"msg", reply.msg}};
  // Throws, and so fails the run, on text a JSON answer could not carry.
  return json.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto reply = foldmix::api::parse_api_response(body);
  if (!reply) {
    const std::string& failure = reply.error();
    if (failure.empty()) violation("failure without a message", body);
    if (!foldmix::is_valid_utf8(failure)) violation("failure is not UTF-8", failure);
    if (failure.size() > kMaxFailureBytes) violation("failure text too long", failure);
    return 0;
  }

  if (!nlohmann::json::accept(body)) violation("read a reply that is not JSON", body);
  const std::string text = written(*reply);
  const auto again = foldmix::api::parse_api_response(text);
  if (!again) violation("a written reply does not read back", again.error());
  if (again->code != reply->code || again->msg != reply->msg || again->data.version != reply->data.version ||
      again->data.zxp != reply->data.zxp)
    violation("a written reply reads back differently", text);
  return 0;
}
