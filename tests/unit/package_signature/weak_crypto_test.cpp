// Cryptography too weak to prove anything is refused wherever a signature
// leans on it: short RSA keys (the signer, its chain, a timestamp's
// authority), MD5 certificate signatures, issuers that are no authority.
// SHA-1 stays accepted for the signature value, as published packages use
// it, and is noted.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Made on first use and then kept for the whole run. Each identity below works this way, so a root
// that issues a certificate and the root later placed in the chain are one and the same.
const TestIdentity& short_key_signer() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Short Key", .key_bits = 1024});
  return made;
}
// Marked as an authority, so that its key length is all the verifier can object to when it stands
// in a chain.
const TestIdentity& short_key_root() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Short Root", .authority = true, .key_bits = 1024});
  return made;
}
// Only the issuer is given a short key; the expected problem must therefore name the second
// certificate and not the signer's.
const TestIdentity& issued_by_short_root() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Signer Of A Short Root"}, &short_key_root());
  return made;
}
const TestIdentity& md5_issued_signer() {
  // The digest belongs to the signature on this certificate, which test_root makes. The fault thus
  // shows in the signer's certificate, while the root behind it is sound.
  static const TestIdentity made =
      make_identity({.common_name = "Foldmix MD5 Signer", .signature_digest = EVP_md5()}, &test_root());
  return made;
}
const TestIdentity& md5_self_signed() {
  // With no issuer given the certificate signs itself, so MD5 must be refused even where no chain
  // is sent along.
  static const TestIdentity made = make_identity({.common_name = "Foldmix MD5 Self", .signature_digest = EVP_md5()});
  return made;
}
const TestIdentity& md5_root() {
  static const TestIdentity made =
      make_identity({.common_name = "Foldmix MD5 Root", .authority = true, .signature_digest = EVP_md5()});
  return made;
}
const TestIdentity& issued_by_md5_root() {
  // Issued without naming a digest, so MD5 occurs only in the root's signature on itself.
  static const TestIdentity made = make_identity({.common_name = "Foldmix Signer Of An MD5 Root"}, &md5_root());
  return made;
}
// May sign certificates (key usage) but is no authority (no CA:TRUE).
const TestIdentity& not_an_authority() {
  static const TestIdentity made =
      make_identity({.common_name = "Foldmix Not A CA", .authority = true, .ca_flag = false});
  return made;
}
const TestIdentity& issued_by_non_authority() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Signer Of A Non CA"}, &not_an_authority());
  return made;
}
const TestIdentity& short_key_time_stamping() {
  static const TestIdentity made = make_identity(
      {.common_name = "Foldmix Short Time Stamping", .time_stamping = true, .key_bits = 1024});
  return made;
}

struct WeakCase {
  const char* name;
  // A function rather than a finished package: the table is built when the tests are registered,
  // and the keys and signatures are made only when a case runs.
  std::function<SignedPackage()> package;
  std::string problem;
};

class WeakCryptography : public ::testing::TestWithParam<WeakCase> {};

TEST_P(WeakCryptography, IsRefusedSayingWhy) {
  // Handed to every case, though it matters only for ShortTimeStampingKey, the one package here
  // that carries a timestamp.
  const std::string roots = certificate_pem(short_key_time_stamping().certificate.get());
  const ps::SignatureReport report = verify(GetParam().package(), Clock::now(), {.timestamp_roots = roots});
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_EQ(report.problem, GetParam().problem);
}

// Each package has a single fault, so the exact text also tells which certificate is blamed.
// Counting starts at the signer's, which makes the first issuer certificate 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeakCryptography,
    ::testing::Values(
        WeakCase{"ShortSignerKey", [] { return sign_package(signing_key(short_key_signer())); },
                 "the signer's certificate has a 1024-bit RSA key; at least 2048 bits are required"},
        WeakCase{"ShortKeyInTheChain",
                 [] { return sign_package(signing_key(issued_by_short_root(), {&short_key_root()})); },
                 "certificate 2 of the chain has a 1024-bit RSA key; at least 2048 bits are required"},
        WeakCase{"SignerCertificateSignedWithMd5",
                 [] { return sign_package(signing_key(md5_issued_signer(), {&test_root()})); },
                 "the signer's certificate is signed with MD5, which can be forged"},
        WeakCase{"SelfSignedWithMd5", [] { return sign_package(signing_key(md5_self_signed())); },
                 "the signer's certificate is signed with MD5, which can be forged"},
        WeakCase{"RootSignedWithMd5", [] { return sign_package(signing_key(issued_by_md5_root(), {&md5_root()})); },
                 "certificate 2 of the chain is signed with MD5, which can be forged"},
        WeakCase{"IssuerThatIsNoAuthority",
                 [] { return sign_package(signing_key(issued_by_non_authority(), {&not_an_authority()})); },
                 "certificate 2 of the chain issues the signer's certificate but is not a certificate authority (its "
                 "basic constraints lack CA:TRUE)"},
        // Trusted, so that only its key is at fault.
        WeakCase{"ShortTimeStampingKey",
                 [] {
                   // The signer is the ordinary test signer and the time given lies an hour back,
                   // so neither adds a fault of its own. The authority is passed by address and
                   // lives until sign_package has returned.
                   const es::TimestampAuthority authority =
                       timestamp_authority(Clock::now() - std::chrono::hours(1), short_key_time_stamping());
                   return sign_package(signing_key(test_signer()), {.timestamp_authority = &authority});
                 },
                 "the timestamp's certificate has a 1024-bit RSA key; at least 2048 bits are required"}),
    [](const ::testing::TestParamInfo<WeakCase>& info) { return std::string(info.param.name); });

// The counterpart to the refusals above: a chain of the same shape passes, so it is not the
// presence of an issuer that gets those packages refused.
TEST(WeakCryptography, AStrongChainFromARootPasses) {
  EXPECT_TRUE(verify(sign_package(signing_key(issued_signer(), {&test_root()}))).valid());
}

TEST(WeakCryptography, Sha1IsAcceptedForTheSignatureValueAndNoted) {
  struct MethodCase {
    es::SignatureMethod method;
    bool noted;
  };
  // Both URIs for RSA with SHA-1 must bring the note and SHA-256 must not. The package is valid in
  // all three cases, so a note never counts against the verdict here.
  for (const auto& [method, noted] : {MethodCase{es::SignatureMethod::rsa_sha1_packages, true},
                                      MethodCase{es::SignatureMethod::rsa_sha1, true},
                                      MethodCase{es::SignatureMethod::rsa_sha256, false}}) {
    const ps::SignatureReport report = verify(sign_package(signing_key(test_signer()), {.method = method}));
    EXPECT_TRUE(report.valid()) << report.problem;
    if (noted)
      EXPECT_THAT(report.notes, Contains(ps::kSha1Note));
    else
      EXPECT_THAT(report.notes, Not(Contains(ps::kSha1Note)));
  }
}

}  // namespace
}  // namespace foldmix::testing
