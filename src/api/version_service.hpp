#pragma once

// The vendor's version service: which plugin version is the latest and where
// its package is downloaded from.

#include "common/result.hpp"
#include "platform/http.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace foldmix::api {

struct PluginVersionInfo {
  std::string version;
  std::string download_url;

  bool operator==(const PluginVersionInfo&) const = default;
};

// {"version", "download_url"} in that order (ordered_json only, as for the
// detection records).
void to_json(nlohmann::ordered_json& json, const PluginVersionInfo& info);

// The service's reply. Members other than these are ignored.
struct ApiPluginData {
  std::string version;
  std::string zxp;
};

struct ApiResponse {
  std::int32_t code = 0;
  ApiPluginData data;
  std::string msg;
};

inline constexpr std::string_view kConfigPath = "/api/v2/config/?key=foldmix_plugin";

// A reply longer than this is refused; real ones are a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// Reads the reply body. Every member is required and typed ("code" a signed
// 32-bit integer, "data" an object of the strings "version" and "zxp", "msg"
// a string); a member given twice is refused. The failure says what is
// wrong, e.g. "missing field `zxp`".
Result<ApiResponse> parse_api_response(std::string_view body);

// Asks the service at `api_base` (an origin such as build::kApiBase) for the
// latest plugin version, logging each step. The failure is the text also
// logged, e.g. "API returned status 404 Not Found".
Result<PluginVersionInfo> fetch_latest_version(std::string_view api_base, const platform::HttpOptions& options = {});
// The same through `client`, whose open connection a download from the same
// server can then use.
Result<PluginVersionInfo> fetch_latest_version(std::string_view api_base, const platform::HttpClient& client);

}  // namespace foldmix::api
