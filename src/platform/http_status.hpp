#pragma once

// HTTP status codes as people read them.

#include <string>
#include <string_view>

namespace foldmix::platform {

// The standard reason phrase of an HTTP status code ("Not Found"), or empty
// text for a code without one.
std::string_view reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

}  // namespace foldmix::platform
