#pragma once

// Certificate and timestamp times read from ASN.1 (time_text, which writes
// them for people, is in package_signature.hpp).

#include <openssl/asn1.h>

#include <string>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// An ASN.1 UTCTime or GeneralizedTime as a time point, to the second; one
// beyond the clock's range as its latest or earliest time.
Result<TimePoint> asn1_time_point(const ASN1_TIME* time);

}  // namespace foldmix::package_signature
