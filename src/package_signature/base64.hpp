#pragma once

// Base64 as XML signatures write it.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace foldmix::package_signature {

using Bytes = std::vector<unsigned char>;

// The bytes of standard, padded Base64 text in which white space (space,
// tab, line ends) may stand anywhere; nothing when the text is not such
// Base64, is empty, or holds more than `max_bytes` bytes.
std::optional<Bytes> decode_base64(std::string_view text, std::size_t max_bytes);

}  // namespace foldmix::package_signature
