#pragma once

#include <string_view>

namespace foldmix::update {

// Whether `url` is an absolute https address with a host, in plain ASCII
// without blanks. User names in the authority are refused:
// "https://vendor@elsewhere" only looks like the vendor's.
bool is_https_address(std::string_view url);

}  // namespace foldmix::update
