#pragma once

// A signature file laid out by hand the way published packages lay it out,
// not by the extension signer, so that a test of the verifier does not rest
// on the two agreeing: pretty-printed after signing, C14N 1.0, RSA-SHA1
// under the URI those packages use, a Manifest of per-file SHA-256
// References whose URIs are written here as the test gives them, the
// certificate in KeyInfo/X509Data, and an RFC 3161 token inside
// xades:SignatureTimeStamp/xades:HashDataInfo. The canonical forms that the
// digests, the signature and the token cover are written out here too.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extension-signer/timestamp_authority.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {

// A file of the package and the URI its Reference carries.
struct PublishedFile {
  std::string uri;
  std::string path;
  std::string bytes;
};

// Where the timestamp's token goes.
enum class TokenPlacement {
  inside_hash_data_info,  // as published packages have it
  beside_hash_data_info,
  none,
};

namespace published {

inline constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr std::string_view kRsaSha1 = "http://www.w3.org/TR/xmldsig-core#rsa-sha1";
inline constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kXades = "http://uri.etsi.org/01903/v1.1.1#";

inline std::string base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()))));
  return text;
}

inline std::string base64(std::string_view bytes) {
  return base64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Base64 in lines of 76 characters, as published files carry long values.
inline std::string wrapped(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 76) out += (at == 0 ? "" : "\n") + text.substr(at, 76);
  return out;
}

inline std::string sha256_base64(std::string_view bytes) {
  const auto digest = platform::sha256(bytes);
  EXPECT_TRUE(digest.has_value());
  return base64(digest.value_or(ps::Sha256{}));
}

inline std::string rsa_sha1_base64(EVP_PKEY* key, std::string_view data) {
  ps::EvpMdCtxPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()), 1);
  std::vector<unsigned char> value(length);
  EXPECT_EQ(EVP_DigestSign(context.get(), value.data(), &length, bytes, data.size()), 1);
  value.resize(length);
  return base64(value);
}

inline std::string certificate_base64(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  EXPECT_GT(length, 0);
  std::string text = base64(std::span<const unsigned char>(der, static_cast<std::size_t>(std::max(length, 0))));
  OPENSSL_free(der);
  return text;
}

// The References of the Manifest, and their canonical form.
inline std::string references(std::span<const PublishedFile> files, bool canonical) {
  std::string out;
  for (const PublishedFile& file : files) {
    const std::string digest_method = canonical ? fmt::format("<DigestMethod Algorithm=\"{}\"></DigestMethod>", kSha256)
                                                : fmt::format("<DigestMethod Algorithm=\"{}\"/>\n", kSha256);
    out += fmt::format("<Reference URI=\"{}\">{}{}<DigestValue>{}</DigestValue>{}</Reference>{}", file.uri,
                       canonical ? "" : "\n", digest_method, sha256_base64(file.bytes), canonical ? "" : "\n",
                       canonical ? "" : "\n");
  }
  return out;
}

inline std::string timestamp_object(const std::string& token, TokenPlacement placement) {
  if (placement == TokenPlacement::none) return "";
  const std::string element = fmt::format("<xades:EncapsulatedTimeStamp>{}</xades:EncapsulatedTimeStamp>\n", token);
  const bool inside = placement == TokenPlacement::inside_hash_data_info;
  return fmt::format(R"(<Object>
<xades:QualifyingProperties xmlns:xades="{}" Target="#PackageSignature">
<xades:UnsignedProperties>
<xades:UnsignedSignatureProperties>
<xades:SignatureTimeStamp>
<xades:HashDataInfo uri="#PackageSignatureValue">
<Transforms>
<Transform Algorithm="{}"/>
</Transforms>
{}</xades:HashDataInfo>
{}</xades:SignatureTimeStamp>
</xades:UnsignedSignatureProperties>
</xades:UnsignedProperties>
</xades:QualifyingProperties>
</Object>
)",
                     kXades, kC14n, inside ? element : "", inside ? "" : element);
}

}  // namespace published

// The text of META-INF/signatures.xml over `files`, signed by `signer` with
// RSA-SHA1 and timestamped by the test authority.
inline std::string published_signature_file(std::span<const PublishedFile> files, const TestIdentity& signer,
                                            TokenPlacement placement = TokenPlacement::inside_hash_data_info) {
  using namespace published;
  const std::string manifest_digest =
      sha256_base64(fmt::format("<Manifest xmlns=\"{}\" Id=\"PackageContents\">{}</Manifest>", kDsig,
                                references(files, true)));
  const std::string signed_info_canonical = fmt::format(
      "<SignedInfo xmlns=\"{0}\"><CanonicalizationMethod Algorithm=\"{1}\"></CanonicalizationMethod>"
      "<SignatureMethod Algorithm=\"{2}\"></SignatureMethod><Reference URI=\"#PackageContents\"><Transforms>"
      "<Transform Algorithm=\"{1}\"></Transform></Transforms><DigestMethod Algorithm=\"{3}\"></DigestMethod>"
      "<DigestValue>{4}</DigestValue></Reference></SignedInfo>",
      kDsig, kC14n, kRsaSha1, kSha256, manifest_digest);
  const std::string signature_value = wrapped(rsa_sha1_base64(signer.key.get(), signed_info_canonical));
  const auto token = extension_signer::make_timestamp(
      timestamp_authority(),
      fmt::format("<SignatureValue xmlns=\"{}\" Id=\"PackageSignatureValue\">{}</SignatureValue>", kDsig,
                  signature_value));
  EXPECT_TRUE(token.has_value()) << token.error();

  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<signatures>
<Signature xmlns="{0}" Id="PackageSignature">
<SignedInfo>
<CanonicalizationMethod Algorithm="{1}"/>
<SignatureMethod Algorithm="{2}"/>
<Reference URI="#PackageContents">
<Transforms>
<Transform Algorithm="{1}"/>
</Transforms>
<DigestMethod Algorithm="{3}"/>
<DigestValue>{4}</DigestValue>
</Reference>
</SignedInfo>
<SignatureValue Id="PackageSignatureValue">{5}</SignatureValue>
<KeyInfo>
<X509Data>
<X509Certificate>{6}</X509Certificate>
</X509Data>
</KeyInfo>
<Object>
<Manifest Id="PackageContents">
{7}</Manifest>
</Object>
{8}</Signature>
</signatures>
)",
                     kDsig, kC14n, kRsaSha1, kSha256, manifest_digest, signature_value,
                     wrapped(certificate_base64(signer.certificate.get())), references(files, false),
                     timestamp_object(wrapped(base64(token.value_or(ps::Bytes{}))), placement));
}

// The files of an extension whose names a URI must encode, each beside
// the URI another signing tool wrote for it; the mimetype file first.
inline std::vector<PublishedFile> published_extension_files(const std::string& manifest) {
  return {{"mimetype", std::string(extension_signer::kMimetypePath), std::string(extension_signer::kPackageMimetype)},
          {"CSXS/manifest.xml", "CSXS/manifest.xml", manifest},
          {"index.html", "index.html", "<!doctype html><title>Panel</title>\n"},
          {"server/node_modules/%40nodelib/fs.scandir/LICENSE", "server/node_modules/@nodelib/fs.scandir/LICENSE",
           "MIT\n"},
          {"assets/my%20icon.svg", "assets/my icon.svg", "<svg/>\n"},
          {"js/caf%C3%A9.js", "js/café.js", "console.log('café');\n"},
          {"js/r%c3%a9sum%c3%a9.js", "js/résumé.js", "// lower-case escapes\n"},
          {"lib/a+b(1).js", "lib/a+b(1).js", "// left as it is by the tool\n"}};
}

// The package as the verifier sees it: each file's path and digest, the
// signature file among them.
inline SignedPackage published_package(std::span<const PublishedFile> files, const TestIdentity& signer,
                                       TokenPlacement placement = TokenPlacement::inside_hash_data_info) {
  SignedPackage package{published_signature_file(files, signer, placement), {}};
  for (const PublishedFile& file : files) package.files.push_back(package_file(file.path, file.bytes));
  package.files.push_back(package_file(std::string(ps::kSignatureFile), package.signature));
  return package;
}

}  // namespace foldmix::testing
