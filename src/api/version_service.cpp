/*
 * Asks the version service over HTTP for the latest plugin version and turns its JSON reply into a
 * version and a download address. fetch_latest_version sends the request, passes the body to
 * parse_api_response and then checks the code inside the reply, logging each failure with the text
 * it returns. The body is read event by event: ReplyReader is a state machine whose next_ says
 * where the coming value belongs. Each callback checks its value against that state, then either
 * moves the state on or stops the read with a message.
 */
#include "api/version_service.hpp"

#include "common/excerpt.hpp"
#include "common/strict_json.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <limits>

namespace foldmix::api {
namespace {

constexpr auto kTarget = logging::targets::api;

// Tells an integer too large for 64 bits from a real fraction, by its source text:
// "99999999999999999999" has no point or exponent and is out of range, while "200.0" and "2e2" are
// the wrong type.
bool looks_integral(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

// Reads the reply as the parser meets it, so the first thing wrong in
// document order is the one reported. Each known field may appear once;
// unknown members are passed over whatever they hold (repeated, nested
// deeply), since nothing of them is built.
class ReplyReader final : public strict_json::EventReader {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(fmt::format("boolean `{}`", value)); }
  bool number_integer(number_integer_t value) override {
    if (next_ == Slot::Code) return code(value);
    return scalar(fmt::format("integer `{}`", value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    // Compared while still unsigned: 18446744073709551615 cast first would become -1 and pass as a
    // valid code.
    if (next_ == Slot::Code)
      return value > static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max())
                 ? out_of_range(std::to_string(value))
                 : code(static_cast<number_integer_t>(value));
    return scalar(fmt::format("integer `{}`", value));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // Integers beyond 64 bits arrive here too.
    if (next_ == Slot::Code && looks_integral(text)) return out_of_range(excerpt(text));
    return scalar(fmt::format("floating point `{}`", excerpt(text)));
  }
  bool string(string_t& value) override {
    // Only these three slots take a string. The default returns at once, so next_ stays under
    // scalar()'s control, which passes over an ignored value and refuses a string meant as "code",
    // "data" or the whole reply.
    switch (next_) {
      case Slot::Msg: reply_.msg = std::move(value); break;
      case Slot::Version: reply_.data.version = std::move(value); break;
      case Slot::Zxp: reply_.data.zxp = std::move(value); break;
      default: return scalar(fmt::format("string {}", quoted_excerpt(value)));
    }
    next_ = Slot::Key;
    return true;
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  bool start_object(std::size_t) override {
    // An object inside an ignored value only deepens the skip and leaves next_ alone, so its keys
    // are not taken for fields of the reply.
    switch (next_) {
      case Slot::Skip: ++skip_depth_; return true;
      case Slot::Root: in_data_ = false; break;
      case Slot::Data: in_data_ = true; break;
      default: return mismatch("map");
    }
    next_ = Slot::Key;
    return true;
  }
  // Closes an ignored object, "data" or the whole reply, in that order of testing. Missing fields
  // show up here: {"code":200,"data":{"version":"1.2"}} fails at the inner brace with "missing
  // field `zxp`", before the absent "msg" is looked for.
  bool end_object() override {
    if (next_ == Slot::Skip) return close_skipped();
    if (in_data_) {
      if (!require(seen_version_, "version") || !require(seen_zxp_, "zxp")) return false;
      in_data_ = false;
      next_ = Slot::Key;
      return true;
    }
    if (!require(seen_code_, "code") || !require(seen_data_, "data") || !require(seen_msg_, "msg")) return false;
    next_ = Slot::Done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (next_ == Slot::Skip) {
      ++skip_depth_;
      return true;
    }
    return mismatch("sequence");
  }
  // Needs no look at next_: start_array lets an array through only inside an ignored value.
  bool end_array() override { return close_skipped(); }

  bool key(string_t& name) override {
    if (next_ == Slot::Skip) return true;  // inside an ignored value
    // Names count only at their own level: a "version" beside "code" is an unknown member and is
    // skipped.
    if (in_data_) {
      if (name == "version") return field(seen_version_, Slot::Version, name);
      if (name == "zxp") return field(seen_zxp_, Slot::Zxp, name);
    } else {
      if (name == "code") return field(seen_code_, Slot::Code, name);
      if (name == "data") return field(seen_data_, Slot::Data, name);
      if (name == "msg") return field(seen_msg_, Slot::Msg, name);
    }
    next_ = Slot::Skip;
    skip_depth_ = 0;
    return true;
  }

  // Callable only on an expiring reader, since it moves the reply out. A syntax error is reported
  // ahead of a refusal, and the last check catches a read that stopped short with neither
  // recorded.
  Result<ApiResponse> result(bool parsed) && {
    if (syntax_error()) return fail(syntax_error()->message);
    if (refusal()) return fail(*refusal());
    if (!parsed || next_ != Slot::Done) return fail("the reply ended early");
    return std::move(reply_);
  }

 private:
  // What the next value is read into.
  enum class Slot { Root, Key, Code, Data, Msg, Version, Zxp, Skip, Done };

  std::string_view expected() const {
    switch (next_) {
      case Slot::Code: return "i32";
      case Slot::Msg:
      case Slot::Version:
      case Slot::Zxp: return "a string";
      default: return "a map";
    }
  }

  bool mismatch(std::string_view found) { return stop(fmt::format("invalid type: {}, expected {}", found, expected())); }
  bool out_of_range(std::string_view integer) {
    return stop(fmt::format("invalid value: integer `{}`, expected i32", integer));
  }

  // At depth 0 the scalar is itself the ignored value, so the skip ends with it; deeper down it is
  // just an element and the skip goes on.
  bool scalar(std::string_view found) {
    if (next_ != Slot::Skip) return mismatch(found);
    if (skip_depth_ == 0) next_ = Slot::Key;
    return true;
  }
  bool close_skipped() {
    // The depth is at least 1 here, as each close follows an open that was counted. For [1, {"a":
    // 2}] it runs 1, 2, 1, 0, and only the last step returns to reading keys.
    if (--skip_depth_ == 0) next_ = Slot::Key;
    return true;
  }

  // Both integer callbacks end here. The lower bound matters for the signed one: -2147483649 is
  // refused rather than wrapped by the cast.
  bool code(number_integer_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      return out_of_range(std::to_string(value));
    reply_.code = static_cast<std::int32_t>(value);
    next_ = Slot::Key;
    return true;
  }

  // Marks the field when its name is met, before its value is read, so a second "code" is refused
  // even if it repeats the same number.
  bool field(bool& seen, Slot slot, std::string_view name) {
    if (seen) return stop(fmt::format("duplicate field `{}`", name));
    seen = true;
    next_ = slot;
    return true;
  }
  bool require(bool seen, std::string_view name) { return seen || stop(fmt::format("missing field `{}`", name)); }

  Slot next_ = Slot::Root;
  std::size_t skip_depth_ = 0;  // containers open inside an ignored value
  bool in_data_ = false;
  bool seen_code_ = false, seen_data_ = false, seen_msg_ = false, seen_version_ = false, seen_zxp_ = false;
  ApiResponse reply_;
};

// The reply's failure in the order of the checks: transport, HTTP status,
// then the body (cut off, or over its limit).
std::string request_failure_text(const platform::HttpFailure& failure) {
  switch (failure.kind) {
    case platform::HttpFailureKind::transport:
      return fmt::format("Failed to fetch plugin version: {}", failure.detail);
    case platform::HttpFailureKind::status:
      return fmt::format("API returned status {}", platform::status_text(failure.status));
    // These kinds share the prefix that fetch_latest_version puts before a body it cannot parse.
    case platform::HttpFailureKind::body:
    case platform::HttpFailureKind::write:
    case platform::HttpFailureKind::limit:
      break;
  }
  return fmt::format("Failed to parse plugin version response: {}", failure.detail);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const PluginVersionInfo& info) {
  json = nlohmann::ordered_json::object();
  json["version"] = info.version;
  json["download_url"] = info.download_url;
}

Result<ApiResponse> parse_api_response(std::string_view body) {
  ReplyReader reader;
  const bool parsed = strict_json::read_events(body, reader);
  return std::move(reader).result(parsed);
}

Result<PluginVersionInfo> fetch_latest_version(std::string_view api_base, const platform::HttpOptions& options) {
  return fetch_latest_version(api_base, platform::HttpClient(options));
}

Result<PluginVersionInfo> fetch_latest_version(std::string_view api_base, const platform::HttpClient& client) {
  logging::info(kTarget, "Fetching latest plugin version from API");
  // The path starts with a slash and the two are simply joined, so `api_base` must not end in one.
  const std::string url = fmt::format("{}{}", api_base, kConfigPath);

  auto response = client.get(url, kMaxReplyBytes);
  if (!response) return logging::logged_failure(kTarget, request_failure_text(response.error()));

  auto reply = parse_api_response(response->body);
  if (!reply)
    return logging::logged_failure(kTarget, fmt::format("Failed to parse plugin version response: {}", reply.error()));
  // A successful HTTP status is not enough: the service reports its own outcome in the body, and
  // only 200 there lets the version through.
  if (reply->code != 200)
    return logging::logged_failure(kTarget, fmt::format("API returned error code {}: {}", reply->code, reply->msg));

  // Logged before the return below, which moves both strings out of the reply.
  logging::info(kTarget, "Latest plugin version: {} (download: {})", reply->data.version, reply->data.zxp);
  return PluginVersionInfo{std::move(reply->data.version), std::move(reply->data.zxp)};
}

}  // namespace foldmix::api
