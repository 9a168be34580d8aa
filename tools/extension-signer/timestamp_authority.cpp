/*
 * Plays both sides of an RFC 3161 exchange in memory. A request with the SHA-1 of the data is
 * encoded into a BIO, an OpenSSL responder set up with the authority's key and certificate answers
 * it, and the token is taken out of the answer as DER. A fixed time, when there is one, reaches
 * the responder through a callback and a borrowed pointer.
 */
#include "extension-signer/timestamp_authority.hpp"

#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/ts.h>

#include <memory>

namespace foldmix::extension_signer {
namespace {

using package_signature::BioPtr;
using package_signature::Bytes;
using package_signature::openssl_reason;
using package_signature::OpenSslPtr;

using TsReqPtr = OpenSslPtr<TS_REQ, TS_REQ_free>;
using TsMsgImprintPtr = OpenSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using X509AlgorPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using TsRespCtxPtr = OpenSslPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using TsRespPtr = OpenSslPtr<TS_RESP, TS_RESP_free>;
using AsnObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Any policy will do for a local authority.
constexpr const char* kPolicy = "1.3.6.1.4.1.57264.1.1";

// The responder calls this when it needs the time. The data pointer is the TimePoint registered in
// responder(); fractions of a second are dropped.
int fixed_time(TS_RESP_CTX*, void* data, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(std::chrono::system_clock::to_time_t(*static_cast<package_signature::TimePoint*>(data)));
  *microseconds = 0;
  // Nonzero tells OpenSSL that the time was supplied.
  return 1;
}

// A request for a SHA-1 imprint of `stamped`, asking for the certificate.
Result<BioPtr> request_for(std::string_view stamped) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(stamped.data()), stamped.size(), digest);
  // The TS setters copy what they are given, so each holder here still frees its own object. The
  // request names no policy, which leaves the responder to use its default one.
  TsReqPtr request(TS_REQ_new());
  TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
  X509AlgorPtr algorithm(X509_ALGOR_new());
  BioPtr der(BIO_new(BIO_s_mem()));
  if (!request || !imprint || !algorithm || !der ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha1), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), digest, sizeof digest) != 1 || TS_REQ_set_version(request.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 || TS_REQ_set_cert_req(request.get(), 1) != 1 ||
      i2d_TS_REQ_bio(der.get(), request.get()) != 1)
    return fail(openssl_reason("the timestamp request cannot be made"));
  return der;
}

// The context keeps the time pointer without copying the value, so the time must live until the
// response has been made. A null pointer leaves OpenSSL's own clock in use.
Result<TsRespCtxPtr> responder(const TimestampAuthority& authority, package_signature::TimePoint* time) {
  TsRespCtxPtr context(TS_RESP_CTX_new());
  AsnObjectPtr policy(OBJ_txt2obj(kPolicy, 1));
  // Two digests with separate jobs: SHA-256 is used for signing the token, while SHA-1 is listed
  // as accepted for the imprint. Without that listing the responder would reject the requests made
  // above.
  if (!context || !policy || TS_RESP_CTX_set_signer_cert(context.get(), authority.certificate.get()) != 1 ||
      TS_RESP_CTX_set_signer_key(context.get(), authority.key.get()) != 1 ||
      TS_RESP_CTX_set_signer_digest(context.get(), EVP_sha256()) != 1 ||
      TS_RESP_CTX_set_def_policy(context.get(), policy.get()) != 1 ||
      TS_RESP_CTX_add_md(context.get(), EVP_sha1()) != 1)
    return fail(openssl_reason("the time-stamping authority cannot start"));
  if (time != nullptr) TS_RESP_CTX_set_time_cb(context.get(), fixed_time, time);
  return context;
}

}  // namespace

Result<Bytes> make_timestamp(const TimestampAuthority& authority, std::string_view stamped) {
  auto request = request_for(stamped);
  if (!request) return fail(request.error());
  // A local copy, because the callback needs a pointer to non-const and the authority is const.
  // Declared before the context, it also outlives it.
  std::optional<package_signature::TimePoint> time = authority.time;
  auto context = responder(authority, time ? &*time : nullptr);
  if (!context) return fail(context.error());
  TsRespPtr response(TS_RESP_create_response(context->get(), request->get()));
  if (!response) return fail(openssl_reason("the time-stamping authority did not answer"));
  // A refusal also comes back as a response object, so a non-null result is not enough: a token is
  // there only when the status says it was granted.
  if (ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()))) != TS_STATUS_GRANTED)
    return fail(
        openssl_reason("the time-stamping authority refused the request (is its certificate for time stamping?)"));
  unsigned char* der = nullptr;
  // Encodes the token alone, without the status around it. OpenSSL allocates the buffer, which is
  // copied into the result and then freed.
  const int length = i2d_PKCS7(TS_RESP_get_token(response.get()), &der);
  if (length <= 0) return fail(openssl_reason("the timestamp cannot be encoded"));
  Bytes token(der, der + length);
  OPENSSL_free(der);
  return token;
}

}  // namespace foldmix::extension_signer
