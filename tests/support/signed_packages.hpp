#pragma once

// Packages signed in memory by the extension signer for the verifier's
// tests: the identities they are signed with (made once per test program),
// and the signature file with the package's file list as an installer
// would hand them to the verifier.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "extension-signer/package_entries.hpp"
#include "extension-signer/signature_file.hpp"
#include "platform/sha256.hpp"
#include "package_signature/package_signature.hpp"
#include "support/test_certificates.hpp"

namespace foldmix::testing {

namespace ps = package_signature;
namespace es = extension_signer;

// Keys take a moment to make: each identity is made when first asked for,
// once per test program.
inline const TestIdentity& test_signer() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Test Signer"});
  return made;
}
inline const TestIdentity& other_signer() {
  static const TestIdentity made = make_identity({.common_name = "Someone Else"});
  return made;
}
inline const TestIdentity& test_root() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Test Root", .authority = true});
  return made;
}
inline const TestIdentity& issued_signer() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Issued Signer"}, &test_root());
  return made;
}
inline const TestIdentity& expired_signer() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Expired Signer",
                                                  .not_before = Clock::now() - std::chrono::hours(24 * 730),
                                                  .not_after = Clock::now() - std::chrono::hours(24 * 365)});
  return made;
}
// Valid long before the expired signer was, so it can stamp a time then.
inline const TestIdentity& test_authority() {
  static const TestIdentity made = make_identity({.common_name = "Foldmix Test Time Stamping",
                                                  .not_before = Clock::now() - std::chrono::hours(24 * 1000),
                                                  .time_stamping = true});
  return made;
}

// The files of a small extension, without the mimetype file.
inline std::vector<es::PackageEntry> extension_files() {
  return {{"CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"com.foldmix.panel\"/>\n"},
          {"index.html", "<!doctype html><title>Panel</title>\n"},
          {"js/main.js", "console.log('panel');\n"}};
}

inline es::SigningKey signing_key(const TestIdentity& signer, std::initializer_list<const TestIdentity*> issuers = {}) {
  es::SigningKey key{shared(signer.key.get()), {}};
  key.chain.push_back(shared(signer.certificate.get()));
  for (const TestIdentity* issuer : issuers) key.chain.push_back(shared(issuer->certificate.get()));
  return key;
}

inline es::TimestampAuthority timestamp_authority(std::optional<Clock::time_point> time = std::nullopt,
                                                  const TestIdentity& authority = test_authority()) {
  return {shared(authority.key.get()), shared(authority.certificate.get()), time};
}

// The roots, as PEM text, that make a verifier trust the test authority's
// timestamps: without them its tokens are from an authority the build does
// not trust.
inline const std::string& test_timestamp_roots() {
  static const std::string pem = certificate_pem(test_authority().certificate.get());
  return pem;
}

// A signed package as the verifier sees it.
struct SignedPackage {
  std::string signature;               // META-INF/signatures.xml
  std::vector<ps::PackageFile> files;  // every file entry, the signature file among them
};

inline ps::PackageFile package_file(const std::string& path, std::string_view bytes) {
  auto digest = platform::sha256(bytes);
  EXPECT_TRUE(digest.has_value());
  return {path, digest.value_or(ps::Sha256{})};
}

// Signs the extension's files, the mimetype file first, as the signer
// program does.
inline SignedPackage sign_package(const es::SigningKey& key, const es::SigningOptions& options = {},
                                  std::vector<es::PackageEntry> files = extension_files()) {
  files.insert(files.begin(), {std::string(es::kMimetypePath), std::string(es::kPackageMimetype)});
  auto signature = es::make_signature_file(files, key, options);
  EXPECT_TRUE(signature.has_value()) << signature.error();
  SignedPackage package{signature.value_or(""), {}};
  for (const auto& file : files) package.files.push_back(package_file(file.path, file.bytes));
  package.files.push_back(package_file(std::string(ps::kSignatureFile), package.signature));
  return package;
}

inline ps::SignatureReport verify(const SignedPackage& package, Clock::time_point now = Clock::now(),
                                  const ps::VerifyOptions& options = {}) {
  return ps::verify_package_signature(package.signature, package.files, now, options);
}

}  // namespace foldmix::testing
