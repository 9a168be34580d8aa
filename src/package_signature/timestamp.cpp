#include "package_signature/timestamp.hpp"

#include <fmt/format.h>
#include <openssl/err.h>

#include <ctime>

#include "package_signature/openssl_holders.hpp"
#include "package_signature/time_text.hpp"

namespace foldmix::package_signature {
namespace {

struct SignerStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // the certificates stay the token's
};

// A store that trusts the certificate that signed the token and nothing
// else, checked for time stamping (its extended key usage) at `at`.
Result<X509StorePtr> signer_store(PKCS7* token, TimePoint at) {
  std::unique_ptr<STACK_OF(X509), SignerStackFree> signers(PKCS7_get0_signers(token, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1)
    return fail("the timestamp does not carry the certificate that signed it");
  X509StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), sk_X509_value(signers.get(), 0)) != 1)
    return fail(openssl_reason("out of memory"));
  X509_VERIFY_PARAM* parameters = X509_STORE_get0_param(store.get());
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(parameters, std::chrono::system_clock::to_time_t(at));
  return store;
}

bool imprint_mismatch(unsigned long error) {
  return ERR_GET_LIB(error) == ERR_LIB_TS && ERR_GET_REASON(error) == TS_R_MESSAGE_IMPRINT_MISMATCH;
}

// The reason OpenSSL gave last: the first queued is often only "verify error".
std::string verify_failure() {
  unsigned long last = 0;
  bool mismatch = false;
  for (unsigned long error; (error = ERR_get_error()) != 0;) {
    mismatch = mismatch || imprint_mismatch(error);
    last = error;
  }
  if (mismatch) return "the timestamp is not over this signature";
  const char* reason = last == 0 ? nullptr : ERR_reason_error_string(last);
  return fmt::format("the timestamp does not verify: {}", reason == nullptr ? "no reason given" : reason);
}

}  // namespace

Result<TimePoint> check_timestamp(std::span<const unsigned char> token_der, std::string_view stamped) {
  const unsigned char* at = token_der.data();
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &at, static_cast<long>(token_der.size())));
  TsTstInfoPtr info(token && at == token_der.data() + token_der.size() ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!info) {
    forget_openssl_errors();
    return fail("the timestamp is not an RFC 3161 token");
  }
  const auto time = asn1_time_point(TS_TST_INFO_get_time(info.get()));
  if (!time) return fail("the timestamp's time cannot be read");

  auto store = signer_store(token.get(), *time);
  if (!store) {
    forget_openssl_errors();
    return fail(store.error());
  }
  TsVerifyCtxPtr context(TS_VERIFY_CTX_new());
  BioPtr data(BIO_new_mem_buf(stamped.data(), static_cast<int>(stamped.size())));
  if (!context || !data) return fail(openssl_reason("out of memory"));
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  // The context owns what it is given from here on.
  TS_VERIFY_CTX_set_store(context.get(), store->release());
  TS_VERIFY_CTX_set_data(context.get(), data.release());
  if (TS_RESP_verify_token(context.get(), token.get()) != 1) return fail(verify_failure());
  return *time;
}

}  // namespace foldmix::package_signature
