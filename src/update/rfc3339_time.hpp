#pragma once

#include <string_view>

namespace foldmix::update {

// Whether `text` is an RFC 3339 date-time, YYYY-MM-DDTHH:MM:SS[.fraction]
// followed by Z or an offset ±HH:MM, with a real calendar date.
bool is_rfc3339_time(std::string_view text);

}  // namespace foldmix::update
