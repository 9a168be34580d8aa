#include "package_signature/timestamp.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "package_signature/certificate_chain.hpp"
#include "package_signature/openssl_holders.hpp"
#include "package_signature/time_text.hpp"

namespace foldmix::package_signature {
namespace {

struct SignerStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // the certificates stay the token's
};

// The one certificate that signed the token, which the token holds.
Result<X509*> token_signer(PKCS7* token) {
  std::unique_ptr<STACK_OF(X509), SignerStackFree> signers(PKCS7_get0_signers(token, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    forget_openssl_errors();
    return fail("the timestamp does not carry the certificate that signed it");
  }
  return sk_X509_value(signers.get(), 0);
}

// A store that trusts the certificate that signed the token and nothing
// else, checked at `at`: enough to show that the token holds, not whose it is.
Result<X509StorePtr> signer_store(X509* signer, TimePoint at) {
  X509StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), signer) != 1) return fail(openssl_reason("out of memory"));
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

// The token is signed by `signer`, at its time, over `stamped`.
Result<void> check_token(PKCS7* token, X509* signer, TimePoint at, std::string_view stamped) {
  auto store = signer_store(signer, at);
  if (!store) return fail(store.error());
  TsVerifyCtxPtr context(TS_VERIFY_CTX_new());
  BioPtr data(BIO_new_mem_buf(stamped.data(), static_cast<int>(stamped.size())));
  if (!context || !data) return fail(openssl_reason("out of memory"));
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  // The context owns what it is given from here on.
  TS_VERIFY_CTX_set_store(context.get(), store->release());
  TS_VERIFY_CTX_set_data(context.get(), data.release());
  if (TS_RESP_verify_token(context.get(), token) != 1) return fail(verify_failure());
  return {};
}

// The chain from `signer` to a trusted root, built from the certificates
// the token carries and judged for time stamping at `at`: an authority
// certificate that expired since still counts. Null when there is none.
Result<X509StackPtr> trusted_chain(PKCS7* token, X509* signer, TimePoint at, std::string_view roots_pem) {
  auto roots = trusted_roots(roots_pem);
  if (!roots) return fail(roots.error());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), roots->get(), signer, token->d.sign->cert) != 1)
    return fail(openssl_reason("out of memory"));
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN);
  X509_STORE_CTX_set_time(context.get(), 0, std::chrono::system_clock::to_time_t(at));
  const bool trusted = X509_verify_cert(context.get()) == 1;
  forget_openssl_errors();
  return X509StackPtr(trusted ? X509_STORE_CTX_get1_chain(context.get()) : nullptr);
}

std::optional<std::string> chain_weakness(STACK_OF(X509) * chain) {
  std::vector<X509*> certificates;
  for (int i = 0; i < sk_X509_num(chain); ++i) certificates.push_back(sk_X509_value(chain, i));
  return weakness_problem(certificates, ChainOf::timestamp);
}

// Why the certificate cannot sign a timestamp at all: the purpose, its key.
std::optional<std::string> signer_problem(X509* signer) {
  const bool for_time_stamping = X509_check_purpose(signer, X509_PURPOSE_TIMESTAMP_SIGN, 0) == 1;
  forget_openssl_errors();
  if (!for_time_stamping)
    return fmt::format("the timestamp's certificate ({}) is not one for time stamping (a critical extended key usage "
                       "of timeStamping)",
                       subject_line(signer));
  X509* const alone[] = {signer};
  return weakness_problem(alone, ChainOf::timestamp);
}

}  // namespace

Result<Timestamp> check_timestamp(std::span<const unsigned char> token_der, std::string_view stamped, TimePoint now,
                                  std::string_view roots_pem) {
  const unsigned char* at = token_der.data();
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &at, static_cast<long>(token_der.size())));
  TsTstInfoPtr info(token && at == token_der.data() + token_der.size() ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!info) {
    forget_openssl_errors();
    return fail("the timestamp is not an RFC 3161 token");
  }
  const auto time = asn1_time_point(TS_TST_INFO_get_time(info.get()));
  if (!time) return fail("the timestamp's time cannot be read");
  if (*time > now) return fail(fmt::format("the timestamp's time, {}, is later than now", time_text(*time)));

  auto signer = token_signer(token.get());
  if (!signer) return fail(signer.error());
  if (auto problem = signer_problem(*signer)) return fail(*problem);
  if (auto holds = check_token(token.get(), *signer, *time, stamped); !holds) {
    forget_openssl_errors();
    return fail(holds.error());
  }
  auto chain = trusted_chain(token.get(), *signer, *time, roots_pem);
  if (!chain) return fail(chain.error());
  if (*chain)
    if (auto weakness = chain_weakness(chain->get())) return fail(*weakness);
  return Timestamp{*time, *chain != nullptr};
}

}  // namespace foldmix::package_signature
