#pragma once

// The names a CEP package signature is written with: its namespaces, the
// algorithm URIs it may use and the identifiers that tie its parts together.

#include <optional>
#include <string_view>

namespace foldmix::package_signature {

inline constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kXadesNamespace = "http://uri.etsi.org/01903/v1.1.1#";

inline constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// RSA-SHA1 appears in published packages under a URI of their own as well as
// the standard one.
inline constexpr std::string_view kRsaSha1Packages = "http://www.w3.org/TR/xmldsig-core#rsa-sha1";
inline constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

inline constexpr std::string_view kSignatureId = "PackageSignature";
inline constexpr std::string_view kSignatureValueId = "PackageSignatureValue";
inline constexpr std::string_view kPackageContentsId = "PackageContents";
inline constexpr std::string_view kPackageContentsUri = "#PackageContents";

enum class SignatureHash { sha1, sha256 };

// The hash an RSA signature method URI names; nothing for another method.
inline std::optional<SignatureHash> rsa_signature_hash(std::string_view uri) {
  if (uri == kRsaSha1Packages || uri == kRsaSha1) return SignatureHash::sha1;
  if (uri == kRsaSha256) return SignatureHash::sha256;
  return std::nullopt;
}

}  // namespace foldmix::package_signature
