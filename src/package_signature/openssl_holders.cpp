/*
 * Reads and empties OpenSSL's per-thread error queue.
 */
#include "package_signature/openssl_holders.hpp"

#include <openssl/err.h>

namespace foldmix::package_signature {

std::string openssl_reason(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  // ERR_get_error removed one entry; the rest are dropped so that a later failure does not report
  // them.
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason == nullptr ? fallback : std::string(reason);
}

void forget_openssl_errors() { ERR_clear_error(); }

}  // namespace foldmix::package_signature
