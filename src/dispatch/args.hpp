#pragma once

// Reading a command's arguments from the page's JSON argument object.

#include "common/result.hpp"
#include "dispatch/channel.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::dispatch {

// The named member as text, or the page-facing argument failure:
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view key);

// An optional member: nothing when it is missing or null, otherwise it must
// have the expected kind (same failure text as above).
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key);
Result<std::optional<bool>> optional_bool_arg(const nlohmann::json& args, std::string_view command,
                                              std::string_view key);

// A whole number from 0 to 2^32 - 1 (an updater's rid), required.
Result<std::uint32_t> u32_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

// A page Channel, required or optional; a text that names none fails with
// "invalid args `{key}` for command `{command}`: not a Channel".
Result<Channel> channel_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<Channel>> optional_channel_arg(const nlohmann::json& args, std::string_view command,
                                                    std::string_view key);

// How a JSON value differs from the expected kind, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

}  // namespace foldmix::dispatch
