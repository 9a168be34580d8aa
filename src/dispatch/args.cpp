/*
 * Turns members of a command's JSON arguments into typed values, or into failures whose text names
 * the key and the command. The required readers treat a non-object argument value and an absent
 * key alike, while the optional ones share one template that turns absence and null into an empty
 * optional. The channel readers first get the text through the string readers and then parse it,
 * so a wrong JSON kind is reported before a malformed channel text.
 */
#include "dispatch/args.hpp"

#include <fmt/format.h>

namespace foldmix::dispatch {
namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The kind test comes in as a member pointer and runs before get<T>, which throws when the JSON
// kind does not fit. A caller therefore has to pass a test that matches T.
template <class T>
Result<std::optional<T>> optional_arg(const nlohmann::json& args, std::string_view command, std::string_view key,
                                      std::string_view expected, bool (nlohmann::json::*has_kind)() const noexcept) {
  if (!args.is_object()) return std::optional<T>{};
  auto member = args.find(key);
  if (member == args.end() || member->is_null()) return std::optional<T>{};
  if (!((*member).*has_kind)()) return fail(invalid_args(command, key, type_mismatch(*member, expected)));
  return std::optional<T>(member->get<T>());
}

Result<Channel> channel_from_text(const std::string& text, std::string_view command, std::string_view key) {
  auto id = parse_channel(text);
  if (!id) return fail(invalid_args(command, key, "not a Channel"));
  return Channel{*id};
}

}  // namespace

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  using nlohmann::json;
  std::string found;
  switch (value.type()) {
    case json::value_t::null: found = "null"; break;
    case json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: found = fmt::format("integer `{}`", value.dump()); break;
    case json::value_t::number_float: found = fmt::format("floating point `{}`", value.dump()); break;
    // dump() adds the double quotes and escapes inner ones, so this case needs no backticks of its
    // own.
    case json::value_t::string: found = fmt::format("string {}", value.dump()); break;
    case json::value_t::array: found = "sequence"; break;
    case json::value_t::object: found = "map"; break;
    default: found = "unknown value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view key) {
  const auto missing = [&] {
    return fail(invalid_args(command, key,
                             fmt::format("command {} missing required key {}", command, key)));
  };
  if (!args.is_object()) return missing();
  auto member = args.find(key);
  if (member == args.end()) return missing();
  // A null that is present is not a missing key here: it fails with "invalid type: null, expected
  // a string", whereas optional_string_arg accepts it as nothing.
  if (!member->is_string()) return fail(invalid_args(command, key, type_mismatch(*member, "a string")));
  return member->get<std::string>();
}

Result<std::uint32_t> u32_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  if (!args.is_object() || !args.contains(key))
    return fail(invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  // The const operator[] must not be given an absent key, so the contains test above has to come
  // first.
  const nlohmann::json& member = args[std::string(key)];
  // A non-negative number may be stored as signed or unsigned, and both are accepted. The range is
  // tested on the 64-bit value, because 4294967296 read as 32 bits would wrap to 0. A float such
  // as 5.0 is refused even though it is whole.
  const bool whole = member.is_number_unsigned() || (member.is_number_integer() && member.get<std::int64_t>() >= 0);
  if (!whole || member.get<std::uint64_t>() > UINT32_MAX)
    return fail(invalid_args(command, key, type_mismatch(member, "u32")));
  return member.get<std::uint32_t>();
}

Result<Channel> channel_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto text = string_arg(args, command, key);
  if (!text) return fail(text.error());
  return channel_from_text(*text, command, key);
}

Result<std::optional<Channel>> optional_channel_arg(const nlohmann::json& args, std::string_view command,
                                                    std::string_view key) {
  // Two layers come back: the outer one fails on a wrong kind, the inner one is empty for a
  // missing or null member. Only a text that is present gets parsed.
  auto text = optional_string_arg(args, command, key);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<Channel>{};
  auto channel = channel_from_text(**text, command, key);
  if (!channel) return fail(channel.error());
  return std::optional<Channel>(*channel);
}

Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key) {
  return optional_arg<std::string>(args, command, key, "a string", &nlohmann::json::is_string);
}

Result<std::optional<bool>> optional_bool_arg(const nlohmann::json& args, std::string_view command,
                                              std::string_view key) {
  return optional_arg<bool>(args, command, key, "a boolean", &nlohmann::json::is_boolean);
}

}  // namespace foldmix::dispatch
