#pragma once

// Certificate and timestamp times: read from ASN.1, and written for people.

#include <openssl/asn1.h>

#include <string>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// An ASN.1 UTCTime or GeneralizedTime as a time point, to the second.
Result<TimePoint> asn1_time_point(const ASN1_TIME* time);

// "2026-03-01 12:00:00 UTC".
std::string time_text(TimePoint time);

}  // namespace foldmix::package_signature
