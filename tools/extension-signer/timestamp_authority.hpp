#pragma once

// RFC 3161 tokens made in this process by a local authority, for test and
// demo packages: OpenSSL's responder answers a request built here.

#include <string_view>

#include "common/result.hpp"
#include "extension-signer/signing_key.hpp"
#include "package_signature/base64.hpp"

namespace foldmix::extension_signer {

// A token whose imprint is the SHA-1 of `stamped`, signed by `authority`
// with its certificate inside, in DER.
Result<package_signature::Bytes> make_timestamp(const TimestampAuthority& authority, std::string_view stamped);

}  // namespace foldmix::extension_signer
