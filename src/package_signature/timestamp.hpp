#pragma once

// The RFC 3161 timestamp a signature may carry: a token signed by a
// time-stamping certificate the token itself carries (which need not be one
// the system trusts, as the signer's need not be), valid at the time it
// gives, over the bytes it stamps.

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// The time the token `token_der` gives, when it holds and its imprint is
// the hash of `stamped` (in the hash the token names); why not, otherwise.
Result<TimePoint> check_timestamp(std::span<const unsigned char> token_der, std::string_view stamped);

}  // namespace foldmix::package_signature
