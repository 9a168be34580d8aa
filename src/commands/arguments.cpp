/*
 * Turns the JSON object of an operation's call into typed values, guided by the row's declared
 * parameters. decode_arguments goes through them in order, decode_one picks the dispatch reader
 * for the kind, and as_value brings its result to one common type. What has a value is stored in
 * Arguments under its key.
 */
#include "commands/arguments.hpp"

#include "dispatch/args.hpp"

#include <fmt/format.h>

namespace foldmix::commands {
namespace {

template <class T>
Result<std::optional<ArgValue>> as_value(const Result<T>& decoded) {
  if (!decoded) return fail(decoded.error());
  return std::optional<ArgValue>(*decoded);
}

// Chosen over the overload above when the reader's result is itself optional, so that an argument
// not given becomes a success without a value instead of an error.
template <class T>
Result<std::optional<ArgValue>> as_value(const Result<std::optional<T>>& decoded) {
  if (!decoded) return fail(decoded.error());
  if (!*decoded) return std::optional<ArgValue>{};
  return std::optional<ArgValue>(**decoded);
}

Result<std::optional<ArgValue>> decode_one(std::string_view name, const Parameter& parameter, const nlohmann::json& args) {
  using namespace dispatch;
  switch (parameter.kind) {
    case ArgKind::text:
      return parameter.required ? as_value(string_arg(args, name, parameter.key))
                           : as_value(optional_string_arg(args, name, parameter.key));
    case ArgKind::boolean: {
      auto flag = optional_bool_arg(args, name, parameter.key);
      // The reader used for booleans is the optional one, so a required flag without a value is
      // turned into the error here.
      if (flag && !*flag && parameter.required)
        return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", parameter.key,
                                name, name, parameter.key));
      return as_value(flag);
    }
    case ArgKind::u32: return as_value(u32_arg(args, name, parameter.key));
    case ArgKind::channel:
      return parameter.required ? as_value(channel_arg(args, name, parameter.key))
                           : as_value(optional_channel_arg(args, name, parameter.key));
  }
  // Reached only for a kind outside the enumerators.
  return fail(fmt::format("invalid args `{}` for command `{}`: unknown kind", parameter.key, name));
}

}  // namespace

std::string Arguments::log_text(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return {};
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) return value;
        else if constexpr (std::is_same_v<T, dispatch::Channel>) return fmt::format("{}", value.id);
        else return fmt::format("{}", value);
      },
      found->second);
}

Result<Arguments> decode_arguments(std::string_view name, std::span<const Parameter> parameters,
                                   const nlohmann::json& args) {
  Arguments decoded;
  for (const Parameter& parameter : parameters) {
    auto value = decode_one(name, parameter, args);
    if (!value) return fail(value.error());
    // An optional argument not given leaves no entry, which is why the getters and log_text find
    // nothing for it.
    if (*value) decoded.set(parameter.key, std::move(**value));
  }
  return decoded;
}

}  // namespace foldmix::commands
