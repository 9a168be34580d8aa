/*
 * Reads the id from a channel text: the prefix must match, a digit must follow directly, and an id
 * of 0 is refused.
 */
#include "dispatch/channel.hpp"

#include "common/unsigned_decimal.hpp"

namespace foldmix::dispatch {

std::optional<std::uint32_t> parse_channel(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto id = parse_u32(text);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace foldmix::dispatch
