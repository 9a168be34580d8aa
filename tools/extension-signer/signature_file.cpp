/*
 * Builds the signature document as a libxml2 tree and fills it from the inside out. The skeleton
 * is laid down first with empty value elements; then come the certificates, the file digests in
 * the Manifest, the Manifest's digest in SignedInfo, the signature over SignedInfo, and last an
 * optional timestamp over the SignatureValue. Each of these later steps hashes what an earlier one
 * wrote, so the order cannot change. The steps share a Skeleton of pointers into the tree, and
 * text is produced only once the tree is complete.
 */
#include "extension-signer/signature_file.hpp"

#include <libxml/tree.h>
#include <openssl/evp.h>

#include <memory>

#include "extension-signer/timestamp_authority.hpp"
#include "package_signature/algorithms.hpp"
#include "package_signature/canonical_xml.hpp"
#include "package_signature/reference_uri.hpp"
#include "platform/sha256.hpp"
#include "package_signature/xml_document.hpp"

namespace foldmix::extension_signer {
namespace {

namespace ps = package_signature;

// Passes on the start pointer and drops the length, which is why a view into the middle of a
// longer string would not do.
const xmlChar* xml(std::string_view text) { return reinterpret_cast<const xmlChar*>(text.data()); }

// Text that is passed to libxml2 must end in a NUL: these are all literals
// or std::strings.
xmlNode* add(xmlNode* parent, const char* name) { return xmlNewChild(parent, parent->ns, xml(name), nullptr); }

xmlNode* add_with_algorithm(xmlNode* parent, const char* name, std::string_view algorithm) {
  xmlNode* node = add(parent, name);
  xmlNewProp(node, xml("Algorithm"), xml(algorithm));
  return node;
}

// Appends to what the node already holds, so it should run once per value element; a second call
// would join two values together.
void set_text(xmlNode* node, const std::string& text) { xmlNodeAddContent(node, xml(text)); }

// Four characters for each started group of three bytes, plus one for the NUL that EVP_EncodeBlock
// writes. A 32-byte digest gives 4 * 11 + 1 = 45; the call returns 44, and the resize drops the
// NUL.
std::string base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The URI written into SignedInfo has to agree with the digest chosen in sign(), which uses SHA-1
// for everything but rsa_sha256. A new method needs a change in both places.
std::string_view method_uri(SignatureMethod method) {
  switch (method) {
    case SignatureMethod::rsa_sha1_packages:
      return ps::kRsaSha1Packages;
    case SignatureMethod::rsa_sha1:
      return ps::kRsaSha1;
    case SignatureMethod::rsa_sha256:
      return ps::kRsaSha256;
  }
  return ps::kRsaSha256;
}

// A Reference with its SHA-256 digest method; its DigestValue element.
xmlNode* add_reference(xmlNode* parent, const std::string& uri) {
  xmlNode* reference = add(parent, "Reference");
  xmlNewProp(reference, xml("URI"), xml(uri));
  return reference;
}

// Call it after a reference's Transforms have been added, if it has them: XML signatures expect
// Transforms, DigestMethod and DigestValue in that order.
xmlNode* add_digest(xmlNode* reference) {
  add_with_algorithm(reference, "DigestMethod", ps::kSha256);
  return add(reference, "DigestValue");
}

// The signature's elements, the values left to fill in.
struct Skeleton {
  // Borrowed pointers: the document owns the nodes, so a Skeleton must not be used once its
  // document is freed.
  xmlNode* signature;
  xmlNode* signed_info;
  xmlNode* contents_digest;
  xmlNode* signature_value;
  xmlNode* certificates;  // X509Data
  xmlNode* manifest;
};

// Children are created in the order the XML signature schema gives them: SignedInfo,
// SignatureValue, KeyInfo, Object. The root element stays outside the signature namespace.
Skeleton add_skeleton(xmlDoc* document, SignatureMethod method) {
  xmlNode* root = xmlNewDocNode(document, nullptr, xml("signatures"), nullptr);
  xmlDocSetRootElement(document, root);
  xmlNode* signature = xmlNewChild(root, nullptr, xml("Signature"), nullptr);
  // Declares the default namespace on Signature itself. add() hands a parent's namespace to its
  // child, so the elements built below it with add() get it without further work.
  xmlSetNs(signature, xmlNewNs(signature, xml(ps::kDsigNamespace), nullptr));
  xmlNewProp(signature, xml("Id"), xml(ps::kSignatureId));

  xmlNode* signed_info = add(signature, "SignedInfo");
  add_with_algorithm(signed_info, "CanonicalizationMethod", ps::kC14n);
  add_with_algorithm(signed_info, "SignatureMethod", method_uri(method));
  // The one reference that is signed directly. Its digest is that of the Manifest, through which
  // the files are covered; add_files fills it in.
  xmlNode* reference = add_reference(signed_info, std::string(ps::kPackageContentsUri));
  add_with_algorithm(add(reference, "Transforms"), "Transform", ps::kC14n);
  xmlNode* contents_digest = add_digest(reference);

  xmlNode* signature_value = add(signature, "SignatureValue");
  xmlNewProp(signature_value, xml("Id"), xml(ps::kSignatureValueId));
  xmlNode* certificates = add(add(signature, "KeyInfo"), "X509Data");
  xmlNode* manifest = add(add(signature, "Object"), "Manifest");
  xmlNewProp(manifest, xml("Id"), xml(ps::kPackageContentsId));
  return {signature, signed_info, contents_digest, signature_value, certificates, manifest};
}

Result<void> add_certificates(const Skeleton& skeleton, const SigningKey& signer) {
  for (const auto& certificate : signer.chain) {
    // A null pointer makes i2d_X509 allocate the buffer and hand it over, so it has to be freed
    // once base64 has made its text from it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) return fail(ps::openssl_reason("a certificate cannot be encoded"));
    set_text(add(skeleton.certificates, "X509Certificate"),
             base64(std::span<const unsigned char>(der, static_cast<std::size_t>(length))));
    OPENSSL_free(der);
  }
  return {};
}

// Two levels of hashing: each file's digest goes into the Manifest, then the Manifest's own digest
// goes into SignedInfo. Changing one byte of a file therefore changes its entry, the Manifest's
// digest and, through that, what the key signs.
Result<void> add_files(const Skeleton& skeleton, std::span<const PackageEntry> files) {
  for (const PackageEntry& file : files) {
    auto digest = platform::sha256(file.bytes);
    if (!digest) return fail(digest.error());
    set_text(add_digest(add_reference(skeleton.manifest, ps::percent_encoded(file.path))), base64(*digest));
  }
  // Only after the loop, when the Manifest has its last reference; an entry added later would not
  // match the digest.
  auto canonical = ps::canonical_form(skeleton.manifest);
  if (!canonical) return fail(canonical.error());
  auto digest = platform::sha256(*canonical);
  if (!digest) return fail(digest.error());
  set_text(skeleton.contents_digest, base64(*digest));
  return {};
}

// Signs the canonical bytes of SignedInfo, so the Manifest's digest must already be in place.
// Nothing inside SignedInfo may change afterwards.
Result<void> sign(const Skeleton& skeleton, const SigningKey& signer, SignatureMethod method) {
  auto canonical = ps::canonical_form(skeleton.signed_info);
  if (!canonical) return fail(canonical.error());
  ps::EvpMdCtxPtr context(EVP_MD_CTX_new());
  const EVP_MD* digest = method == SignatureMethod::rsa_sha256 ? EVP_sha256() : EVP_sha1();
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(canonical->data());
  // The first EVP_DigestSign has no output buffer and only reports how much room the signature can
  // need; the second one signs.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, signer.key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, canonical->size()) != 1)
    return fail(ps::openssl_reason("the key cannot sign"));
  ps::Bytes value(length);
  if (EVP_DigestSign(context.get(), value.data(), &length, data, canonical->size()) != 1)
    return fail(ps::openssl_reason("the key cannot sign"));
  // The second call sets the length actually written, which may be below the reported maximum. A
  // 2048-bit RSA key gives 256 bytes, or 344 base64 characters.
  value.resize(length);
  set_text(skeleton.signature_value, base64(value));
  return {};
}

// The XAdES properties that carry a timestamp over the SignatureValue.
Result<void> add_timestamp(const Skeleton& skeleton, const TimestampAuthority& authority) {
  // The whole SignatureValue element in canonical form is stamped, tags and Id included, not just
  // its base64 text. It must therefore hold its final value by now.
  auto canonical = ps::canonical_form(skeleton.signature_value);
  if (!canonical) return fail(canonical.error());
  auto token = make_timestamp(authority, *canonical);
  if (!token) return fail(token.error());

  // A second Object beside the one with the Manifest. It lies outside SignedInfo, so adding it
  // after signing leaves the signature valid.
  xmlNode* object = add(skeleton.signature, "Object");
  xmlNode* properties = xmlNewChild(object, nullptr, xml("QualifyingProperties"), nullptr);
  xmlNs* xades = xmlNewNs(properties, xml(ps::kXadesNamespace), xml("xades"));
  xmlSetNs(properties, xades);
  xmlNewProp(properties, xml("Target"), xml("#" + std::string(ps::kSignatureId)));
  xmlNode* stamp = add(add(add(properties, "UnsignedProperties"), "UnsignedSignatureProperties"), "SignatureTimeStamp");
  xmlNode* hashed = add(stamp, "HashDataInfo");
  xmlNewProp(hashed, xml("uri"), xml("#" + std::string(ps::kSignatureValueId)));
  // Names the signature namespace explicitly, because add() would pass on the XAdES one from the
  // parent. The Transform below then inherits the right namespace from this node.
  xmlNode* transforms = xmlNewChild(hashed, skeleton.signature->ns, xml("Transforms"), nullptr);
  add_with_algorithm(transforms, "Transform", ps::kC14n);
  set_text(add(hashed, "EncapsulatedTimeStamp"), base64(*token));
  return {};
}

Result<std::string> text_of(xmlDoc* document, bool pretty_printed) {
  xmlChar* text = nullptr;
  int length = 0;
  // Indentation goes into the text alone; the tree that was hashed is not touched. libxml2
  // allocates the buffer, which is copied and then released with xmlFree.
  xmlDocDumpFormatMemoryEnc(document, &text, &length, "UTF-8", pretty_printed ? 1 : 0);
  if (text == nullptr) return fail("the signature file cannot be written out");
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  xmlFree(text);
  return out;
}

}  // namespace

Result<std::string> make_signature_file(std::span<const PackageEntry> files, const SigningKey& signer,
                                        const SigningOptions& options) {
  // Owns the tree for the whole function, so the early returns below free it along with the nodes
  // the skeleton points to.
  ps::XmlDocument document(xmlNewDoc(xml("1.0")));
  if (!document) return fail("out of memory");
  const Skeleton skeleton = add_skeleton(document.get(), options.method);
  if (auto added = add_certificates(skeleton, signer); !added) return fail(added.error());
  if (auto added = add_files(skeleton, files); !added) return fail(added.error());
  if (auto signed_ = sign(skeleton, signer, options.method); !signed_) return fail(signed_.error());
  if (options.timestamp_authority != nullptr) {
    if (auto added = add_timestamp(skeleton, *options.timestamp_authority); !added) return fail(added.error());
  }
  return text_of(document.get(), options.pretty_printed);
}

}  // namespace foldmix::extension_signer
