#pragma once

// An operation's arguments: what a row declares, and the values decoded
// from the JSON object a surface passes, in one place for every surface.

#include "common/result.hpp"
#include "dispatch/channel.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace foldmix::commands {

enum class ArgKind { text, boolean, u32, channel };

struct Parameter {
  std::string_view key;
  ArgKind kind = ArgKind::text;
  bool required = true;
};

using ArgValue = std::variant<std::string, bool, std::uint32_t, dispatch::Channel>;

class Arguments {
 public:
  void set(std::string_view key, ArgValue value) { values_.insert_or_assign(std::string(key), std::move(value)); }

  // The value of a declared argument; nothing for an optional one not given.
  // Asking for a kind the row did not declare for the key gives nothing too.
  std::optional<std::string> text(std::string_view key) const { return get<std::string>(key); }
  std::optional<bool> flag(std::string_view key) const { return get<bool>(key); }
  std::optional<std::uint32_t> number(std::string_view key) const { return get<std::uint32_t>(key); }
  std::optional<dispatch::Channel> channel(std::string_view key) const { return get<dispatch::Channel>(key); }

  // The value as the entry log line writes it; empty when not given.
  std::string log_text(std::string_view key) const;

 private:
  template <class T>
  std::optional<T> get(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !std::holds_alternative<T>(found->second)) return std::nullopt;
    return std::get<T>(found->second);
  }

  std::map<std::string, ArgValue, std::less<>> values_;
};

// Decodes `args` for the operation `name` in the order `parameters` lists them;
// the first failure is the page-facing text
// "invalid args `{key}` for command `{name}`: {reason}".
Result<Arguments> decode_arguments(std::string_view name, std::span<const Parameter> parameters,
                                   const nlohmann::json& args);

}  // namespace foldmix::commands
