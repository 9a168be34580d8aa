#pragma once

// The page bridge's wire format. The page posts one JSON text per call,
// {"cmd": name, "args": {...}}; every answer goes back as an envelope,
// {"ok": true, "value": ...} or {"ok": false, "error": "text"}, that the
// bridge script unwraps into a resolved or rejected promise.

#include "dispatch/answer.hpp"
#include "dispatch/channel.hpp"
#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::shell {

// One call the page made through the bridge, from the window labelled `window`.
struct PageCall {
  std::string window;
  std::string command;
  nlohmann::json args;
};

inline constexpr std::size_t kMaxCallBytes = 4 * 1024 * 1024;

Result<PageCall> decode_call(std::string_view text, std::string window);

std::string encode_answer(const dispatch::Answer& answer);

// Page-side Channel objects travel inside arguments as this text plus an id
// (dispatch/channel.hpp).
using dispatch::kChannelPrefix;
using dispatch::parse_channel;

// The JavaScript that delivers one message to a page Channel.
std::string channel_delivery_script(std::uint32_t channel, const nlohmann::json& message);

// The bridge script injected into the page before its own scripts run.
std::string_view bridge_script();

}  // namespace foldmix::shell
