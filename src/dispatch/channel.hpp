#pragma once

// A page Channel, as the page passes one inside a command's arguments: the
// bridge writes it as kChannelPrefix followed by its id.

#include <cstdint>
#include <optional>
#include <string_view>

namespace foldmix::dispatch {

inline constexpr std::string_view kChannelPrefix = "__FOLDMIX_CHANNEL__:";

// One Channel the page listens on.
struct Channel {
  std::uint32_t id = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};

// The Channel id in an argument the page passed a Channel as.
std::optional<std::uint32_t> parse_channel(std::string_view text);

}  // namespace foldmix::dispatch
