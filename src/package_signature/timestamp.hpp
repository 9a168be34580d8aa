#pragma once

// The RFC 3161 timestamp a signature may carry: a token over the bytes it
// stamps, signed by a certificate for time stamping that the token carries,
// valid at the time it gives, which is no later than now. The time counts
// only when that certificate chains, for time stamping and at the token's
// own time, to a root the build trusts: whoever holds any key can mint a
// token that says what time they like.

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

struct Timestamp {
  TimePoint time;
  bool trusted = false;  // its authority chains to one of the roots
};

// What the token `token_der` says, when it holds and its imprint is the hash
// of `stamped` (in the hash the token names); why not, otherwise. The roots
// are the system's and those of `roots_pem` (PEM text).
Result<Timestamp> check_timestamp(std::span<const unsigned char> token_der, std::string_view stamped, TimePoint now,
                                  std::string_view roots_pem);

}  // namespace foldmix::package_signature
