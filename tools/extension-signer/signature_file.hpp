#pragma once

// Writing META-INF/signatures.xml for a package: every file listed with the
// SHA-256 of its bytes (its path percent-encoded as a URI: everything but
// RFC 3986 unreserved characters and "/"), the list's digest signed with
// RSA, the certificate chain, and optionally a timestamp over the signature
// value, laid out as published packages lay it out (the token inside
// HashDataInfo).

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "extension-signer/signing_key.hpp"

namespace foldmix::extension_signer {

// A file as it goes into the package.
struct PackageEntry {
  std::string path;  // "/" separators
  std::string bytes;
};

enum class SignatureMethod {
  rsa_sha1_packages,  // RSA-SHA1 under the URI published packages use
  rsa_sha1,           // RSA-SHA1 under the XML signature URI
  rsa_sha256,
};

struct SigningOptions {
  SignatureMethod method = SignatureMethod::rsa_sha1_packages;
  const TimestampAuthority* timestamp_authority = nullptr;  // no timestamp when null
  // Indented after signing, as published packages are: what was signed had
  // no white space between elements.
  bool pretty_printed = false;
};

// The text of the signature file for `files` (the signature file itself
// not among them).
Result<std::string> make_signature_file(std::span<const PackageEntry> files, const SigningKey& signer,
                                        const SigningOptions& options);

}  // namespace foldmix::extension_signer
