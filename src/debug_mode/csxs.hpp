#pragma once

// The CEP runtime's preference domains and which runtime version belongs
// to which Illustrator release.

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::debug_mode {

inline constexpr std::array<std::string_view, 5> kCsxsDomains = {
    "com.adobe.CSXS.12", "com.adobe.CSXS.11", "com.adobe.CSXS.10", "com.adobe.CSXS.9", "com.adobe.CSXS.8",
};

inline constexpr std::string_view kDebugModeKey = "PlayerDebugMode";

std::string csxs_domain(unsigned version);

// The CSXS version of an Illustrator major version, if the table has one.
std::optional<unsigned> csxs_version_for_major(std::uint32_t major);

// Writes PlayerDebugMode=value to one domain with the `defaults` that
// `tools` finds (its preferences are those of `tools.home`). The outer
// error means `defaults` could not be started ("Failed to run defaults
// command: ..."); the inner value says whether the write succeeded.
Result<bool> write_debug_mode(const platform::Tools& tools, std::string_view domain, std::string_view value);

// Reads PlayerDebugMode from one domain with the `defaults` that `tools`
// finds: its value without
// surrounding white space, or nothing when `defaults` ends without success
// (no such domain or key). The error means `defaults` could not be started.
Result<std::optional<std::string>> read_debug_mode(const platform::Tools& tools, std::string_view domain);

}  // namespace foldmix::debug_mode
