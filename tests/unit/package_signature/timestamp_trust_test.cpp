// Whose timestamps count: a token moves the time a signer's certificate is
// judged at only when its authority chains, for time stamping and at the
// token's own time, to a root the verifier trusts; any other token is noted
// and the certificate judged now. A token that is no time-stamping token,
// from the future or over another signature is refused.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>

#include "package_signature/base64.hpp"
#include "package_signature/certificate_chain.hpp"
#include "package_signature/time_text.hpp"
#include "support/child_process.hpp"
#include "support/signed_packages.hpp"
#include "support/temp_dir.hpp"

namespace foldmix::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::hours;

// Signs packages with timestamps from authorities made here and compares the verifier's verdict,
// problem, signing time and notes. One root issues a current authority and one that has expired
// since; the shared test authority lies outside that root. The token can be cut out of the
// signature, altered and written back, which gives cases a signer would not produce. The last
// tests vary the roots instead: none handed in, a file named in the environment, damaged text, and
// a signature with no timestamp. Identities are made once and shared, so they must not be changed.
constexpr hours kDays(24);

// Expected times are compared exactly after a trip through a token, so they carry no fraction of a
// second.
Clock::time_point seconds_of(Clock::time_point time) { return std::chrono::floor<std::chrono::seconds>(time); }

// An authority's root, and the time-stamping certificates it issued.
const TestIdentity& authority_root() {
  // Starts 1000 days back so that it already covers tokens set 500 days ago. Without `authority`
  // it could not serve as issuer of the two certificates below.
  static const TestIdentity made = make_identity(
      {.common_name = "Foldmix Time Stamping Root", .not_before = Clock::now() - 1000 * kDays, .authority = true});
  return made;
}
const TestIdentity& trusted_authority() {
  static const TestIdentity made = make_identity(
      {.common_name = "Foldmix Trusted Time Stamping", .not_before = Clock::now() - 1000 * kDays, .time_stamping = true},
      &authority_root());
  return made;
}
// Valid when the expired signer was, expired since.
const TestIdentity& authority_expired_since() {
  // Valid from 1000 to 400 days ago. A token from 500 days ago falls inside that span, while the
  // present does not, so the chain holds only when judged at the token's own time.
  static const TestIdentity made = make_identity({.common_name = "Foldmix Former Time Stamping",
                                                  .not_before = Clock::now() - 1000 * kDays,
                                                  .not_after = Clock::now() - 400 * kDays,
                                                  .time_stamping = true},
                                                 &authority_root());
  return made;
}

const ps::VerifyOptions& trusting_the_root() {
  // Static like the options and made before them, so the text lives at least as long as the
  // options that refer to it.
  static const std::string roots = certificate_pem(authority_root().certificate.get());
  static const ps::VerifyOptions options{.timestamp_roots = roots};
  return options;
}

// Where the token sits in the signature file, and its bytes.
struct TokenPlace {
  // Offsets into one particular text: they no longer hold once that text is edited, so they are
  // worked out anew for each use.
  std::size_t start = 0;
  std::size_t length = 0;
};

TokenPlace token_place(const std::string& xml) {
  // Searching without a namespace prefix finds the opening tag whatever prefix it has. The token
  // runs from after that tag's ">" to the next "</".
  const std::size_t open = xml.find("EncapsulatedTimeStamp");
  EXPECT_NE(open, std::string::npos) << "no timestamp in\n" << xml;
  const std::size_t start = xml.find('>', open) + 1;
  return {start, xml.find("</", start) - start};
}

ps::Bytes token_of(const std::string& xml) {
  const TokenPlace place = token_place(xml);
  return ps::decode_base64(std::string_view(xml).substr(place.start, place.length), 1 << 20).value();
}

void set_token(std::string& xml, const ps::Bytes& token) {
  // Base64 takes 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a NUL: 10 bytes
  // need 16 + 1 = 17. It returns the length without the NUL, so the resize drops it.
  std::string text(4 * ((token.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), token.data(), static_cast<int>(token.size()))));
  const TokenPlace place = token_place(xml);
  xml.replace(place.start, place.length, text);
}

ps::Bytes der_of(X509* certificate) {
  // With a null pointer i2d_X509 allocates the buffer itself, and the caller has to free it. On
  // failure the length is negative and the pointer stays null, so max() makes the range empty.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  EXPECT_GT(length, 0);
  ps::Bytes bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

// The authority's certificate made for code signing instead of time
// stamping: the same issuer, serial, key and length, signed by the issuer.
ps::Bytes for_code_signing(const TestIdentity& authority, const TestIdentity& issuer) {
  // Works on a copy, since the authority's certificate is shared by the other tests.
  ps::X509Ptr copy(X509_dup(authority.certificate.get()));
  const int at = X509_get_ext_by_NID(copy.get(), NID_ext_key_usage, -1);
  // X509_delete_ext hands the removed extension to the caller, who must free it.
  X509_EXTENSION_free(X509_delete_ext(copy.get(), at));
  X509_EXTENSION* code_signing = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "critical,codeSigning");
  // Put back at the same position. X509_add_ext stores a copy, so the one made here is still ours
  // to free.
  EXPECT_EQ(X509_add_ext(copy.get(), code_signing, at), 1);
  X509_EXTENSION_free(code_signing);
  // The content has changed, so the old signature no longer fits. Signing with the issuer's key
  // keeps the chain intact and leaves the purpose as the thing that is wrong.
  EXPECT_GT(X509_sign(copy.get(), issuer.key.get(), EVP_sha256()), 0);
  return der_of(copy.get());
}

// The token with `replacement` written over the certificate it carries, as
// bytes: of the same length, no length in the token changes.
void replace_token_certificate(std::string& xml, const TestIdentity& carried, const ps::Bytes& replacement) {
  ps::Bytes token = token_of(xml);
  const ps::Bytes original = der_of(carried.certificate.get());
  // DER writes lengths in front of the data, so a replacement of another size would break the
  // structures around it. Each ASSERT returns before set_token, leaving the text as it was.
  ASSERT_EQ(replacement.size(), original.size());
  const auto found = std::ranges::search(token, original);
  ASSERT_FALSE(found.empty()) << "the token does not carry the certificate";
  std::ranges::copy(replacement, found.begin());
  set_token(xml, token);
}

SignedPackage timestamped(const TestIdentity& signer, const TestIdentity& authority, Clock::time_point at,
                          const std::vector<es::PackageEntry>& files = extension_files()) {
  // The options hold only a pointer to this object, so it has to live until sign_package returns.
  const es::TimestampAuthority stamping = timestamp_authority(at, authority);
  return sign_package(signing_key(signer), {.timestamp_authority = &stamping}, files);
}

// `package` is a function, so signing happens when the case runs. `signed_at` is compared in
// refused cases too, where it is expected to be unset.
struct TimestampCase {
  const char* name;
  std::function<SignedPackage()> package;
  std::string problem;                        // empty: valid
  std::optional<Clock::time_point> signed_at;  // the time the certificates were judged at, when not now
  bool untrusted_note = false;
};

std::string subject(const TestIdentity& identity) { return ps::subject_line(identity.certificate.get()); }

// The dates are set relative to the time of the run, so the expected text is built from the
// certificate itself.
std::string expired_text(const TestIdentity& identity) {
  return fmt::format("the signer's certificate ({}) expired on {}", subject(identity),
                     ps::time_text(ps::asn1_time_point(X509_get0_notAfter(identity.certificate.get())).value()));
}

// These times are read once as the program starts, so a case's token and its expected result share
// the same value.
const Clock::time_point kLastHour = seconds_of(Clock::now() - hours(1));
const Clock::time_point kSignedThen = seconds_of(Clock::now() - 500 * kDays);  // the expired signer was valid
const Clock::time_point kTomorrow = seconds_of(Clock::now() + kDays);

class TimestampTrust : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTrust, DecidesTheTimeTheSignerIsJudgedAt) {
  const TimestampCase& c = GetParam();
  const ps::SignatureReport report = verify(c.package(), Clock::now(), trusting_the_root());
  if (c.problem.empty()) {
    EXPECT_TRUE(report.valid()) << report.problem;
  } else {
    EXPECT_EQ(report.verdict, ps::Verdict::invalid);
    EXPECT_EQ(report.problem, c.problem);
  }
  EXPECT_EQ(report.signed_at, c.signed_at);
  // The packages here use the default method, which brings the SHA-1 note with it. ElementsAre
  // also fixes the order: that note first, then the one on the timestamp.
  if (c.untrusted_note)
    EXPECT_THAT(report.notes, ElementsAre(ps::kSha1Note, ps::kUntrustedTimestampNote));
  else
    EXPECT_THAT(report.notes, ElementsAre(ps::kSha1Note));
}

// The two untrusted cases belong together: the same authority is merely noted while the signer is
// valid now, but an expired signer is refused, as the token cannot move the time back. Compare the
// case with the authority expired since, where a trusted chain lets the same signer pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTrust,
    ::testing::Values(
        TimestampCase{"Trusted", [] { return timestamped(test_signer(), trusted_authority(), kLastHour); }, "",
                      kLastHour},
        TimestampCase{"TrustedAtItsOwnTimeWithTheAuthorityExpiredSince",
                      [] { return timestamped(expired_signer(), authority_expired_since(), kSignedThen); }, "",
                      kSignedThen},
        // The test authority is its own root, which these roots do not hold.
        TimestampCase{"UntrustedAuthorityTheSignerValidNow",
                      [] { return timestamped(test_signer(), test_authority(), kLastHour); }, "", std::nullopt,
                      true},
        TimestampCase{"UntrustedAuthorityTheSignerExpired",
                      [] { return timestamped(expired_signer(), test_authority(), kSignedThen); },
                      expired_text(expired_signer()), std::nullopt, true},
        TimestampCase{"NoTimeStampingPurpose",
                      [] {
                        SignedPackage package = timestamped(test_signer(), trusted_authority(), kLastHour);
                        // Only the certificate carried in the token is exchanged; its time and the
                        // signature it covers stay right.
                        replace_token_certificate(package.signature, trusted_authority(),
                                                  for_code_signing(trusted_authority(), authority_root()));
                        return package;
                      },
                      "the timestamp's certificate (O = Foldmix Tests, CN = Foldmix Trusted Time Stamping) is not one "
                      "for time stamping (a critical extended key usage of timeStamping)"},
        TimestampCase{"LaterThanNow", [] { return timestamped(test_signer(), trusted_authority(), kTomorrow); },
                      fmt::format("the timestamp's time, {}, is later than now", ps::time_text(kTomorrow))},
        TimestampCase{"OverAnotherSignature",
                      [] {
                        SignedPackage package = timestamped(test_signer(), trusted_authority(), kLastHour);
                        auto files = extension_files();
                        // One more comment in the first file changes the list of files and so the
                        // signature value. Signer, authority and time are the same, which leaves
                        // the signature as the difference.
                        files[0].bytes += "<!-- another build -->";
                        set_token(package.signature,
                                  token_of(timestamped(test_signer(), trusted_authority(), kLastHour, files).signature));
                        return package;
                      },
                      "the timestamp is not over this signature"}),
    [](const ::testing::TestParamInfo<TimestampCase>& info) { return std::string(info.param.name); });

TEST(TimestampTrustRoots, WithoutRootsHandedInOnlyTheBuildsAndTheSystemsCount) {
  // This build's own roots are empty, as the tests are built.
  const SignedPackage package = timestamped(expired_signer(), authority_expired_since(), kSignedThen);
  const ps::SignatureReport report = verify(package);
  EXPECT_EQ(report.problem, expired_text(expired_signer()));
  EXPECT_THAT(report.notes, ElementsAre(ps::kSha1Note, ps::kUntrustedTimestampNote));

  // The system's roots follow SSL_CERT_FILE: named in a child's environment.
  const TempDir folder;
  const auto roots = write_text_file(folder.path() / "roots.pem", certificate_pem(authority_root().certificate.get()));
  // A child process gets the variable, so this process and the tests after it keep their own
  // environment. The result comes back as text, and a refusal brings its reason along.
  const std::string verdict = in_child_with_environment({{"SSL_CERT_FILE", roots.string()}}, [&]() -> std::string {
    const ps::SignatureReport report = verify(package);
    return report.valid() ? "valid" : report.problem;
  });
  EXPECT_EQ(verdict, "valid");
}

TEST(TimestampTrustRoots, DamagedRootsAreAFaultNotTrust) {
  const SignedPackage package = timestamped(test_signer(), trusted_authority(), kLastHour);
  std::string roots = certificate_pem(authority_root().certificate.get());
  // Starts after the first line break, so the BEGIN line survives and the text still looks like
  // PEM. "!" is not a base64 character, so the body cannot be decoded.
  roots.replace(roots.find('\n') + 1, 8, "!!!!!!!!");
  const ps::SignatureReport report = verify(package, Clock::now(), {.timestamp_roots = roots});
  // The signer is valid now, so a root that was merely absent would give a valid report with a
  // note. The invalid verdict shows that damaged roots are not taken for missing ones.
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_THAT(report.problem, ::testing::StartsWith("the build's timestamp roots cannot be read: "));
}

TEST(TimestampTrustRoots, AnUntimestampedSignatureHasNoTimestampNote) {
  // SHA-256 is chosen because the default method would add the SHA-1 note, and the list could then
  // not be empty.
  const ps::SignatureReport report =
      verify(sign_package(signing_key(test_signer()), {.method = es::SignatureMethod::rsa_sha256}));
  EXPECT_TRUE(report.valid()) << report.problem;
  EXPECT_THAT(report.notes, IsEmpty());
}

}  // namespace
}  // namespace foldmix::testing
