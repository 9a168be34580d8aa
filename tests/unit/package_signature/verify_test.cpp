// The verifier on packages signed by the extension signer: what holds, what
// a change to the package or its signature breaks, certificates and their
// times, timestamps, chains and pins.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "package_signature/certificate_chain.hpp"
#include "package_signature/time_text.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Standard base64, as the signature's XML holds digests. EVP_EncodeBlock writes four characters
// for every three bytes begun, then a NUL, so the buffer has one byte more than the text. A
// 32-byte digest needs 4 * 11 + 1 = 45.
std::string base64_text(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // The returned length leaves out the NUL, so this trims it: 45 becomes 44 for a digest.
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()))));
  return text;
}

// The text between `open` and the next `close` after the first `after`.
std::string& element_text(std::string& xml, std::string_view after, std::string_view open, std::string_view close,
                          std::string& scratch) {
  // Searching from `after` picks one element among several of the same name, such as the
  // DigestValue of one particular file.
  const std::size_t from = xml.find(open, xml.find(after));
  EXPECT_NE(from, std::string::npos) << open;
  const std::size_t start = from + open.size();
  // The text is copied out, so editing `scratch` leaves `xml` as it was until set_element_text
  // writes it back.
  scratch = xml.substr(start, xml.find(close, start) - start);
  return scratch;
}

// Replaces the text between `open` and `close` after the first `after`.
void set_element_text(std::string& xml, std::string_view after, std::string_view open, std::string_view close,
                      const std::string& text) {
  // If `after` is not found, the inner find gives npos, and a search from npos finds nothing
  // either, so one check covers both markers.
  const std::size_t start = xml.find(open, xml.find(after)) + open.size();
  // A failed find gives npos, and adding open.size() wraps it round to open.size() - 1. The same
  // sum is therefore the value to compare with; a match at position 0 gives open.size(), one more,
  // and is not mistaken for a failure.
  ASSERT_NE(start, std::string::npos + open.size()) << open;
  xml.replace(start, xml.find(close, start) - start, text);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again and the loop ends. `from` must not be empty, since an empty string matches
  // at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The path must be in the package, because the result of find is dereferenced unchecked. The
// reference points into package.files, so use it before anything adds or erases files.
ps::PackageFile& file_named(SignedPackage& package, std::string_view path) {
  return *std::ranges::find(package.files, path, &ps::PackageFile::path);
}

ps::Sha256 digest_of(std::string_view bytes) { return platform::sha256(bytes).value(); }

// The signer as the verifier's messages write it, for building the expected problem texts.
std::string subject(const TestIdentity& identity) { return ps::subject_line(identity.certificate.get()); }

// One change made to a package after it was signed, and what the verifier is expected to say about
// it.
struct TamperCase {
  const char* name;
  std::function<void(SignedPackage&)> tamper;
  std::string problem;  // the report's exact problem; empty when it stays valid
};

class TamperedPackage : public ::testing::TestWithParam<TamperCase> {};

// Each case signs a package of its own, so a change cannot reach another case. The problem is
// compared as a whole text, which also settles which check speaks first when one change breaks
// several.
TEST_P(TamperedPackage, IsJudgedByItsFirstFault) {
  SignedPackage package = sign_package(signing_key(test_signer()));
  GetParam().tamper(package);
  const ps::SignatureReport report = verify(package);
  if (GetParam().problem.empty()) {
    EXPECT_EQ(report.verdict, ps::Verdict::valid) << report.problem;
    // A valid report must leave the problem empty as well; the verdict alone would not show a
    // leftover message.
    EXPECT_EQ(report.problem, "");
  } else {
    EXPECT_EQ(report.verdict, ps::Verdict::invalid);
    EXPECT_EQ(report.problem, GetParam().problem);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedPackage,
    ::testing::Values(
        TamperCase{"Untouched", [](SignedPackage&) {}, ""},
        TamperCase{"WhiteSpaceAddedBetweenElements",
                   [](SignedPackage& p) { replace_all(p.signature, "><", ">\n \t <"); }, ""},
        TamperCase{
            "SignatureFileLeftOutOfTheList",
            [](SignedPackage& p) { std::erase_if(p.files, [](auto& f) { return f.path == ps::kSignatureFile; }); }, ""},
        TamperCase{"AByteChanged",
                   [](SignedPackage& p) {
                     // The file is changed by overwriting the digest recorded for it, which is
                     // what gets compared with the digest listed in the signature.
                     file_named(p, "CSXS/manifest.xml").sha256 =
                         digest_of("<ExtensionManifest ExtensionBundleId=\"com.foldmix.panem\"/>\n");
                   },
                   "the file CSXS/manifest.xml does not match its signature"},
        TamperCase{"AFileRemoved",
                   [](SignedPackage& p) { std::erase_if(p.files, [](auto& f) { return f.path == "js/main.js"; }); },
                   "the file js/main.js listed in the signature is missing"},
        TamperCase{"AFileAdded", [](SignedPackage& p) { p.files.push_back(package_file("js/extra.js", "steal();")); },
                   "the file js/extra.js is not listed in the signature"},
        TamperCase{"AFileTwiceInThePackage", [](SignedPackage& p) { p.files.push_back(file_named(p, "index.html")); },
                   "the file index.html is in the package twice"},
        TamperCase{"MimetypeChanged",
                   [](SignedPackage& p) { file_named(p, "mimetype").sha256 = digest_of("application/zip"); },
                   "the file mimetype does not match its signature"},
        TamperCase{"AFileChangedWithItsListedDigest",
                   [](SignedPackage& p) {
                     // The file and its entry in the list get the same new digest, so they agree
                     // with each other. Only the digest taken over the whole list can still show
                     // the change.
                     const ps::Sha256 changed = digest_of("steal();");
                     file_named(p, "js/main.js").sha256 = changed;
                     set_element_text(p.signature, "URI=\"js/main.js\"", "<DigestValue>", "</DigestValue>",
                                      base64_text(changed));
                   },
                   "the list of files does not match the digest it was signed with"},
        TamperCase{"PackageContentsDigestChanged",
                   [](SignedPackage& p) {
                     // The reverse of the case above: the list stays as it was and the digest of
                     // it inside SignedInfo changes. That alters the signed information too, yet
                     // the expected problem names the list, so that check has to be reported
                     // before the signature value.
                     set_element_text(p.signature, "<SignedInfo>", "<DigestValue>", "</DigestValue>",
                                      base64_text(digest_of("another list")));
                   },
                   "the list of files does not match the digest it was signed with"},
        TamperCase{"SignatureValueChanged",
                   [](SignedPackage& p) {
                     std::string value;
                     // The opening marker is split into "<SignatureValue" and ">" so that
                     // attributes in the start tag are skipped and only the base64 text is taken.
                     element_text(p.signature, "<SignatureValue", ">", "</SignatureValue>", value);
                     // Swapping one base64 letter keeps the length and the alphabet intact, so the
                     // value still decodes but to other bytes. Testing for 'A' first makes sure
                     // the letter really changes: 'A' becomes 'B', anything else becomes 'A'.
                     value[0] = value[0] == 'A' ? 'B' : 'A';
                     set_element_text(p.signature, "<SignatureValue", ">", "</SignatureValue>", value);
                   },
                   "the signature value does not match the signed information and the signer's key"},
        TamperCase{"SignedInfoChanged",
                   [](SignedPackage& p) {
                     // Another name for the same method: still RSA-SHA1, but not what was signed.
                     replace_all(p.signature, "http://www.w3.org/TR/xmldsig-core#rsa-sha1",
                                 "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
                   },
                   "the signature value does not match the signed information and the signer's key"},
        TamperCase{"SignatureValueOfAnotherSigner",
                   [](SignedPackage& p) {
                     // The other signer signs the same default files, so the value put in is a
                     // real RSA signature, only made with a key that does not belong to the
                     // certificate in the package.
                     SignedPackage other = sign_package(signing_key(other_signer()));
                     std::string value;
                     element_text(other.signature, "<SignatureValue", ">", "</SignatureValue>", value);
                     set_element_text(p.signature, "<SignatureValue", ">", "</SignatureValue>", value);
                   },
                   "the signature value does not match the signed information and the signer's key"},
        TamperCase{
            "CertificateOfAnotherSigner",
            [](SignedPackage& p) {
              // The mirror image of the case above: the signature value stays and the certificate
              // changes, so the value is checked against the wrong public key.
              SignedPackage other = sign_package(signing_key(other_signer()));
              std::string certificate;
              element_text(other.signature, "<X509Data>", "<X509Certificate>", "</X509Certificate>", certificate);
              set_element_text(p.signature, "<X509Data>", "<X509Certificate>", "</X509Certificate>", certificate);
            },
            "the signature value does not match the signed information and the signer's key"}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

TEST(PackageSignature, WithoutASignatureFileThePackageIsUnsigned) {
  const SignedPackage package = sign_package(signing_key(test_signer()));
  // Calls the verifier directly, since the absence of a signature is told by nullopt rather than
  // by an empty text.
  const ps::SignatureReport report = ps::verify_package_signature(std::nullopt, package.files, Clock::now());
  EXPECT_EQ(report.verdict, ps::Verdict::unsigned_package);
  EXPECT_FALSE(report.valid());
  // Being unsigned is a verdict of its own and not a fault, so there is no problem text, though
  // valid() is false as well.
  EXPECT_EQ(report.problem, "");
}

TEST(PackageSignature, ReportsTheSignerItsKeyAndItsExpiry) {
  const TestIdentity& signer = test_signer();
  const ps::SignatureReport report = verify(sign_package(signing_key(signer)));
  ASSERT_TRUE(report.valid()) << report.problem;
  EXPECT_EQ(report.signer, "O = Foldmix Tests, CN = Foldmix Test Signer");
  EXPECT_EQ(report.expires, ps::asn1_time_point(X509_get0_notAfter(signer.certificate.get())).value());
  // Both sides come from the same function here, so this only shows that the report carries the
  // signer's fingerprint. How it is computed is checked on its own in
  // TheKeyFingerprintIsTheSha256OfTheSubjectPublicKeyInfo.
  EXPECT_EQ(report.key_fingerprint, ps::key_fingerprint(signer.certificate.get()).value());
  // SHA-256 gives 32 bytes, written as two hex digits each without separators.
  EXPECT_EQ(report.key_fingerprint.size(), 64u);
  EXPECT_FALSE(report.root_trusted.has_value()) << "not looked up unless asked for";
  // The package was signed without a timestamp authority, so there is no time of signing to
  // report.
  EXPECT_FALSE(report.signed_at.has_value());
}

TEST(PackageSignature, ACertificateThatNeverExpiresReadsAsTheClocksLatestTime) {
  // 9999-12-31, as certificates meant never to expire say, lies beyond what
  // the clock's nanoseconds hold.
  const TestIdentity signer = make_identity({.common_name = "Foldmix Lasting Signer", .not_after_text = "99991231235959Z"});
  const ps::SignatureReport report = verify(sign_package(signing_key(signer)));
  ASSERT_TRUE(report.valid()) << report.problem;
  // A 64-bit count of nanoseconds since 1970 runs out in the year 2262. The time has to stop at
  // the maximum, because a value that wrapped round could lie in the past and make the certificate
  // look expired.
  EXPECT_EQ(report.expires, ps::TimePoint::max());
}

TEST(PackageSignature, TheKeyFingerprintIsTheSha256OfTheSubjectPublicKeyInfo) {
  // Computed apart from the verifier: the DER of the public key as OpenSSL
  // writes it on its own.
  const TestIdentity& signer = test_signer();
  // Starting from a null pointer makes i2d_PUBKEY allocate the buffer itself. The caller then owns
  // it and frees it with OPENSSL_free, after the digest has been taken.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(signer.key.get(), &der);
  // A failure gives a length that is not positive, which must not reach the cast to size_t below.
  ASSERT_GT(length, 0);
  const std::string expected =
      platform::hex(platform::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))).value());
  OPENSSL_free(der);
  EXPECT_EQ(verify(sign_package(signing_key(signer))).key_fingerprint, expected);
}

// A way of signing and the algorithm URI it must leave in the signature's XML.
struct MethodCase {
  const char* name;
  es::SigningOptions options;
  std::string_view uri;
};

class SignatureMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SignatureMethods, AreAccepted) {
  const SignedPackage package = sign_package(signing_key(test_signer()), GetParam().options);
  // Makes sure the options took effect; otherwise a case could pass while signing with some other
  // method.
  EXPECT_THAT(package.signature, HasSubstr(fmt::format("<SignatureMethod Algorithm=\"{}\"/>", GetParam().uri)));
  const ps::SignatureReport report = verify(package);
  EXPECT_TRUE(report.valid()) << report.problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureMethods,
                         ::testing::Values(MethodCase{"RsaSha1UnderThePackagesUri",
                                                      {.method = es::SignatureMethod::rsa_sha1_packages},
                                                      "http://www.w3.org/TR/xmldsig-core#rsa-sha1"},
                                           MethodCase{"RsaSha1UnderTheStandardUri",
                                                      {.method = es::SignatureMethod::rsa_sha1},
                                                      "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
                                           MethodCase{"RsaSha256",
                                                      {.method = es::SignatureMethod::rsa_sha256},
                                                      "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
                                           MethodCase{
                                               "PrettyPrintedAfterSigning",
                                               {.method = es::SignatureMethod::rsa_sha256, .pretty_printed = true},
                                               "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"}),
                         [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// Backs up the PrettyPrintedAfterSigning case, which would prove nothing if the option added no
// white space. The place looked at is inside SignedInfo, the very element the signature value
// covers.
TEST(PackageSignature, PrettyPrintingPutsWhiteSpaceBetweenTheElements) {
  const SignedPackage package = sign_package(signing_key(test_signer()), {.pretty_printed = true});
  EXPECT_THAT(package.signature, HasSubstr("<SignedInfo>\n      <CanonicalizationMethod"));
}

// --- certificate times and timestamps --------------------------------------

std::string expiry_text(const TestIdentity& identity) {
  // Goes through the same conversion and formatting as the verifier's messages, so the expected
  // texts need no fixed dates.
  return ps::time_text(ps::asn1_time_point(X509_get0_notAfter(identity.certificate.get())).value());
}

TEST(PackageSignature, AnExpiredCertificateWithoutATimestampIsRefused) {
  const TestIdentity& expired = expired_signer();
  const ps::SignatureReport report = verify(sign_package(signing_key(expired)));
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_EQ(report.problem,
            fmt::format("the signer's certificate ({}) expired on {}", subject(expired), expiry_text(expired)));
  // What the certificate says is reported all the same.
  EXPECT_EQ(report.signer, "O = Foldmix Tests, CN = Foldmix Expired Signer");
  // The fingerprint is filled in although the verdict is invalid, so callers must look at the
  // verdict and not take a fingerprint as a sign of success.
  EXPECT_FALSE(report.key_fingerprint.empty());
}

// The test authority's timestamps count only where its root is handed in.
const ps::VerifyOptions kTrustingTheTestAuthority{.timestamp_roots = test_timestamp_roots()};

TEST(PackageSignature, AnExpiredCertificateIsAcceptedWhenATimestampShowsItWasValid) {
  // The 500 days have to reach back to a time when the expired signer's certificate was still
  // valid.
  const Clock::time_point signed_then = Clock::now() - std::chrono::hours(24 * 500);
  const es::TimestampAuthority authority = timestamp_authority(signed_then);
  const SignedPackage package = sign_package(signing_key(expired_signer()), {.timestamp_authority = &authority});
  // The check runs with the present time, at which the certificate has expired; only the
  // timestamp's time can make it pass.
  const ps::SignatureReport report = verify(package, Clock::now(), kTrustingTheTestAuthority);
  EXPECT_TRUE(report.valid()) << report.problem;
  // The report holds the time in whole seconds, so the finer part of signed_then is dropped before
  // comparing.
  EXPECT_EQ(report.signed_at, std::chrono::floor<std::chrono::seconds>(signed_then));
}

TEST(PackageSignature, ATimestampOutsideTheCertificatesValidityDoesNotHelp) {
  const TestIdentity& expired = expired_signer();
  const es::TimestampAuthority authority = timestamp_authority();  // now, after the expiry
  const ps::SignatureReport report = verify(sign_package(signing_key(expired), {.timestamp_authority = &authority}),
                                            Clock::now(), kTrustingTheTestAuthority);
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  // Only the start is compared, because the message goes on with the timestamp's time, which
  // differs from run to run.
  EXPECT_THAT(report.problem, StartsWith(fmt::format("the signer's certificate ({}) expired on {} (checked at the "
                                                     "timestamp's time, ",
                                                     subject(expired), expiry_text(expired))));
}

TEST(PackageSignature, TheTimestampTimeReplacesNowForAValidCertificate) {
  const es::TimestampAuthority authority = timestamp_authority();
  const SignedPackage package = sign_package(signing_key(test_signer()), {.timestamp_authority = &authority});
  // Long after the certificate expired: the timestamp says it was valid.
  const Clock::time_point later = Clock::now() + std::chrono::hours(24 * 365 * 3);
  EXPECT_TRUE(verify(package, later, kTrustingTheTestAuthority).valid());
  // The counterpart without a timestamp, checked at the same later time: it must fail on the
  // expiry, which shows that the timestamp is what made the line above succeed.
  const ps::SignatureReport without = verify(sign_package(signing_key(test_signer())), later);
  EXPECT_THAT(without.problem, HasSubstr("expired on"));
}

TEST(PackageSignature, ACertificateNotYetValidIsRefused) {
  const ps::SignatureReport report =
      verify(sign_package(signing_key(test_signer())), Clock::now() - std::chrono::hours(24 * 30));
  EXPECT_THAT(report.problem, StartsWith("the signer's certificate (O = Foldmix Tests, CN = Foldmix Test Signer) is "
                                         "not valid before "));
}

TEST(PackageSignature, ATimestampOverAnotherSignatureIsRefused) {
  const es::TimestampAuthority authority = timestamp_authority();
  SignedPackage package = sign_package(signing_key(test_signer()), {.timestamp_authority = &authority});
  auto other_files = extension_files();
  // Other bytes give another file digest, another list and so another signature value. Were the
  // files equal, both packages could end up with the same value, as this kind of RSA signing is
  // deterministic, and the token would fit both.
  other_files[0].bytes += "<!-- another build -->";
  SignedPackage other = sign_package(signing_key(test_signer()), {.timestamp_authority = &authority}, other_files);
  std::string token;
  element_text(other.signature, "<xades:SignatureTimeStamp>", "<xades:EncapsulatedTimeStamp>",
               "</xades:EncapsulatedTimeStamp>", token);
  // The token moved across is genuine and comes from the same authority and signer; all that is
  // wrong is the signature it was issued for.
  set_element_text(package.signature, "<xades:SignatureTimeStamp>", "<xades:EncapsulatedTimeStamp>",
                   "</xades:EncapsulatedTimeStamp>", token);
  // No timestamp roots are handed in, so the mismatch has to be reported ahead of any doubt about
  // the authority.
  const ps::SignatureReport report = verify(package);
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_EQ(report.problem, "the timestamp is not over this signature");
}

TEST(PackageSignature, ATimestampThatIsNoTokenIsRefused) {
  const es::TimestampAuthority authority = timestamp_authority();
  SignedPackage package = sign_package(signing_key(test_signer()), {.timestamp_authority = &authority});
  // Well-formed base64 that decodes to 32 bytes of digest, so the decoding succeeds and reading
  // the token is what fails.
  set_element_text(package.signature, "<xades:SignatureTimeStamp>", "<xades:EncapsulatedTimeStamp>",
                   "</xades:EncapsulatedTimeStamp>", base64_text(digest_of("not a token")));
  EXPECT_EQ(verify(package).problem, "the timestamp is not an RFC 3161 token");
}

// --- chains and trust ------------------------------------------------------

TEST(PackageSignature, AChainIsCheckedLinkByLink) {
  // The extra certificates follow the signer's own, each expected to have issued the one before
  // it.
  EXPECT_TRUE(verify(sign_package(signing_key(issued_signer(), {&test_root()}))).valid());

  const ps::SignatureReport broken = verify(sign_package(signing_key(issued_signer(), {&other_signer()})));
  EXPECT_EQ(broken.verdict, ps::Verdict::invalid);
  EXPECT_EQ(broken.problem, fmt::format("the certificate chain is broken: the signer's certificate ({}) is not issued "
                                        "by the certificate after it",
                                        subject(issued_signer())));

  // A root stands behind the signer here but did not issue its certificate. Being a root does not
  // make up for the broken link.
  const ps::SignatureReport wrong_order = verify(sign_package(signing_key(test_signer(), {&test_root()})));
  EXPECT_THAT(wrong_order.problem, StartsWith("the certificate chain is broken: the signer's certificate"));
}

TEST(PackageSignature, TrustInTheRootIsReportedNotRequired) {
  const SignedPackage package = sign_package(signing_key(issued_signer(), {&test_root()}));
  // Shared by the check in this process and those in child processes, so they differ in nothing
  // but the environment.
  const auto with_trust = [&package] {
    return ps::verify_package_signature(package.signature, package.files, Clock::now(), {.report_root_trust = true});
  };
  const ps::SignatureReport untrusted = with_trust();
  EXPECT_TRUE(untrusted.valid());
  // root_trusted is optional: false means looked up and not found, while an empty value, meaning
  // not looked up, would fail this comparison.
  EXPECT_EQ(untrusted.root_trusted, false);

  // The system's roots are OpenSSL's default verify paths, which follow
  // SSL_CERT_FILE and SSL_CERT_DIR in the environment: named in a child's.
  const auto trust_in_child = [&](const testing::EnvironmentChanges& roots) {
    // The lambda runs in the child and its text comes back as the result, so this process keeps
    // its own environment and later tests do not see the changed roots.
    return testing::in_child_with_environment(roots, [&]() -> std::string {
      const ps::SignatureReport report = with_trust();
      // An invalid signature gets a text of its own, so that it is not mistaken for an untrusted
      // root when the comparison fails.
      if (!report.valid()) return "invalid: " + report.problem;
      return report.root_trusted == true ? "trusted" : "not trusted";
    });
  };
  const TempDir folder;
  const auto roots = write_text_file(folder.path() / "roots.pem", certificate_pem(test_root().certificate.get()));
  EXPECT_EQ(trust_in_child({{"SSL_CERT_FILE", roots.string()}}), "trusted");

  // The system's folder of roots, each under its subject hash.
  const TempDir hashed;
  // OpenSSL looks a root up by file name: the subject hash as eight hex digits, then a dot and a
  // counter for subjects that share a hash. The padding matters, as a hash of 0x1a2b3c must be
  // written 001a2b3c.
  const std::string hash = fmt::format("{:08x}", X509_subject_name_hash(test_root().certificate.get()));
  write_text_file(hashed.path() / (hash + ".0"), certificate_pem(test_root().certificate.get()));
  EXPECT_EQ(trust_in_child({{"SSL_CERT_DIR", hashed.path().string()}}), "trusted");
}

// --- pins ------------------------------------------------------------------

std::string with_colons_upper_case(std::string_view hex) {
  std::string text;
  // Takes two digits a step and reads hex[i + 1], so the length must be even. "ab12" becomes
  // "AB:12", and a fingerprint of 64 digits becomes 95 characters.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) text += ':';
    text += static_cast<char>(std::toupper(hex[i]));
    text += static_cast<char>(std::toupper(hex[i + 1]));
  }
  return text;
}

TEST(PackageSignature, PinsMatchTheSignerKeyInAnyOfTheirForms) {
  const ps::SignatureReport report = verify(sign_package(signing_key(test_signer())));
  ASSERT_TRUE(report.valid());
  const std::string own = report.key_fingerprint;
  const std::string other = ps::key_fingerprint(other_signer().certificate.get()).value();

  EXPECT_EQ(ps::key_is_pinned(report, std::vector<std::string>{own}), true);
  // The matching pin stands second and in the other spelling, so a mismatch in front must not end
  // the search.
  EXPECT_EQ(ps::key_is_pinned(report, std::vector<std::string>{other, with_colons_upper_case(own)}), true);
  EXPECT_EQ(ps::key_is_pinned(report, std::vector<std::string>{other}), false);
  // An empty list is no error; it simply matches nothing.
  EXPECT_EQ(ps::key_is_pinned(report, std::vector<std::string>{}), false);
}

TEST(PackageSignature, AnInvalidReportMatchesNoPin) {
  SignedPackage package = sign_package(signing_key(test_signer()));
  package.files.push_back(package_file("js/extra.js", "steal();"));
  const ps::SignatureReport report = verify(package);
  ASSERT_FALSE(report.valid());
  // The pin is the report's own fingerprint, so the answer has to come from the verdict and not
  // from a difference between keys.
  EXPECT_EQ(ps::key_is_pinned(report, std::vector<std::string>{report.key_fingerprint}), false);
}

TEST(PackageSignature, APinThatIsNoFingerprintIsAnError) {
  const ps::SignatureReport report = verify(sign_package(signing_key(test_signer())));
  // In turn: empty, too short, the right length but not hex, hex but two digits too long, and the
  // signer's own fingerprint with two digits added, which must not pass for a match on its first
  // 64.
  for (const std::string& pin :
       std::vector<std::string>{"", "abc", std::string(64, 'g'), std::string(66, 'a'), report.key_fingerprint + "00"}) {
    // The right pin comes first, yet the malformed one behind it must still give an error, so a
    // match does not end the checking of the list.
    const auto pinned = ps::key_is_pinned(report, std::vector<std::string>{report.key_fingerprint, pin});
    // error() may only be read when there is no value, so the test stops here if there is one.
    ASSERT_FALSE(pinned.has_value()) << pin;
    EXPECT_THAT(pinned.error(), HasSubstr("is not a SHA-256 fingerprint in hex")) << pin;
  }
}

}  // namespace
}  // namespace foldmix::testing
