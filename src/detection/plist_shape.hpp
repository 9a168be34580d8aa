#pragma once

// Limits checked before a property list reaches libplist. libplist 2.2
// recurses once per nesting level and copies a binary list's shared objects
// once per reference, so a small hostile file can exhaust the stack, or
// memory and time (a 370-byte binary list costs it gigabytes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::detection {

inline constexpr std::size_t kMaxXmlContainers = 10000;
inline constexpr std::size_t kMaxBinaryDepth = 512;
inline constexpr std::uint64_t kMaxBinaryValues = 250000;

bool is_binary_plist(std::string_view bytes);

// Why the property list must not be handed to libplist, or nothing when it may.
std::optional<std::string> plist_shape_problem(std::string_view bytes);

}  // namespace foldmix::detection
