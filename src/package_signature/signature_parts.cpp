/*
 * Picks the parts of an XML signature out of a parsed document and checks their shape, number and
 * size, without verifying any digest or signature. read_signature_parts finds the one Signature,
 * and its helpers fill a shared SignatureParts, stopping at the first failure. The order matters
 * for check_other_elements, which needs the SignedInfo and Manifest nodes found before it. Those
 * nodes still belong to the document, so it must outlive the returned parts.
 */
#include "package_signature/signature_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "common/excerpt.hpp"
#include "package_signature/xml_elements.hpp"

namespace foldmix::package_signature {
namespace {

// A missing attribute reads as an empty name, so callers need no separate case for it.
std::string algorithm_of(const xmlNode* element) { return attribute(element, "Algorithm").value_or(""); }

// Decodes the element's text, with `what` opening the failure sentence. Too much data and bad
// Base64 share one failure.
Result<Bytes> base64_in(const xmlNode* element, std::size_t max_bytes, std::string_view what) {
  auto bytes = decode_base64(text_of(element), max_bytes);
  if (!bytes) return fail(fmt::format("{} is not Base64 text of at most {} bytes", what, max_bytes));
  return std::move(*bytes);
}

Result<xmlNode*> find_signature(xmlDoc* document) {
  xmlNode* root = xmlDocGetRootElement(document);
  if (!is_element(root, "", "signatures")) return fail("the signature file's root element is not signatures");
  const std::size_t count = count_elements(root, kDsigNamespace, "Signature");
  if (count == 0) return fail("the signature file holds no Signature");
  if (count > 1) return fail(fmt::format("the signature file holds {} Signature elements; one is allowed", count));
  // The single Signature counted above may still lie deeper in the tree, in which case it is no
  // direct child of the root and is refused.
  auto signature = only_child(root, kDsigNamespace, "Signature");
  if (!signature) return fail("the Signature is not directly inside the signatures element");
  return signature;
}

// A C14N 1.0 transform at most: anything else would change what the digest
// is taken over.
Result<void> check_transforms(const xmlNode* reference) {
  const auto transforms = children_named(reference, kDsigNamespace, "Transforms");
  // A Reference without Transforms passes, and so does an empty Transforms element, for which the
  // loop below has nothing to refuse.
  if (transforms.empty()) return {};
  if (transforms.size() > 1) return fail("the signed Reference has more than one Transforms");
  for (const xmlNode* transform : children_named(transforms.front(), kDsigNamespace, "Transform"))
    if (algorithm_of(transform) != kC14n)
      return fail(fmt::format("the transform {} is not supported", quoted_excerpt(algorithm_of(transform))));
  return {};
}

Result<void> read_signed_info(const xmlNode* signature, SignatureParts& parts) {
  auto signed_info = only_child(signature, kDsigNamespace, "SignedInfo");
  if (!signed_info) return fail(signed_info.error());
  // Kept as a node and not as text, because the signature is taken over the canonical form of this
  // element.
  parts.signed_info = *signed_info;

  auto canonicalization = only_child(*signed_info, kDsigNamespace, "CanonicalizationMethod");
  if (!canonicalization) return fail(canonicalization.error());
  if (algorithm_of(*canonicalization) != kC14n)
    return fail(fmt::format("the canonicalization method {} is not supported",
                            quoted_excerpt(algorithm_of(*canonicalization))));

  auto method = only_child(*signed_info, kDsigNamespace, "SignatureMethod");
  if (!method) return fail(method.error());
  const auto hash = rsa_signature_hash(algorithm_of(*method));
  if (!hash)
    return fail(fmt::format("the signature method {} is not supported", quoted_excerpt(algorithm_of(*method))));
  parts.signature_hash = *hash;

  auto reference = only_child(*signed_info, kDsigNamespace, "Reference");
  if (!reference) return fail(reference.error());
  // A missing URI is an empty optional, which equals no string, so it is refused as well.
  if (attribute(*reference, "URI") != kPackageContentsUri)
    return fail(fmt::format("the signed Reference is not to {}", kPackageContentsUri));
  if (auto checked = check_transforms(*reference); !checked) return checked;
  // This digest ties the file list to the signature: the signed bytes are those of SignedInfo,
  // which vouches for the Manifest through this value alone.
  auto digest = read_sha256_digest(*reference, "signed Reference");
  if (!digest) return fail(digest.error());
  parts.contents_digest = *digest;
  return {};
}

// The element the signed Reference names must be the Manifest in an Object
// of this Signature, and the only element with that Id.
Result<void> read_manifest(xmlNode* signature, SignatureParts& parts) {
  // The search starts at the document's root and not at the Signature, so a second element with
  // this Id is noticed wherever it stands. With two of them, the digest could be taken over one
  // and the files read from the other.
  const auto named = elements_with_attribute(xmlDocGetRootElement(signature->doc), "Id", kPackageContentsId);
  if (named.size() != 1)
    return fail(fmt::format("the signature file has {} elements with the Id {}; one is required", named.size(),
                            kPackageContentsId));
  xmlNode* manifest = named.front();
  // The parent is known to be an Object element before its own parent is read. Comparing that node
  // with `signature` ties the Manifest to the Signature that was found.
  if (!is_element(manifest, kDsigNamespace, "Manifest") || !is_element(manifest->parent, kDsigNamespace, "Object") ||
      manifest->parent->parent != signature)
    return fail(fmt::format("{} is not the Manifest in an Object of the Signature", kPackageContentsUri));
  parts.manifest = manifest;
  auto files = read_listed_files(manifest);
  if (!files) return fail(files.error());
  parts.listed_files = std::move(*files);
  return {};
}

Result<void> read_certificates(const xmlNode* signature, SignatureParts& parts) {
  auto key_info = only_child(signature, kDsigNamespace, "KeyInfo");
  if (!key_info) return fail(key_info.error());
  auto data = only_child(*key_info, kDsigNamespace, "X509Data");
  if (!data) return fail(data.error());
  const auto certificates = children_named(*data, kDsigNamespace, "X509Certificate");
  if (certificates.empty()) return fail("the signature carries no certificate");
  // The number is limited before any certificate is decoded, so the total work is bounded by this
  // limit times kMaxCertificateBytes.
  if (certificates.size() > kMaxCertificates)
    return fail(fmt::format("the signature carries more than {} certificates", kMaxCertificates));
  // The order of the elements is kept, since the signer's certificate is the first of the chain.
  // Failure texts count from 1.
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    auto der = base64_in(certificates[i], kMaxCertificateBytes, fmt::format("certificate {}", i + 1));
    if (!der) return fail(der.error());
    parts.certificates.push_back(std::move(*der));
  }
  return {};
}

// The elements named by `path` below each of `from`, one step at a time.
std::vector<xmlNode*> along(std::vector<xmlNode*> from, std::string_view namespace_uri,
                            std::initializer_list<std::string_view> path) {
  // Each step replaces the nodes with their matching children. Branches are all followed, so two
  // Objects that each hold a timestamp give two results; a step without a match leaves the list
  // empty for the remaining steps.
  for (std::string_view name : path) {
    std::vector<xmlNode*> next;
    for (const xmlNode* node : from)
      std::ranges::copy(children_named(node, namespace_uri, name), std::back_inserter(next));
    from = std::move(next);
  }
  return from;
}

Result<void> read_timestamp(const xmlNode* signature, SignatureParts& parts) {
  const auto stamps =
      along(children_named(signature, kDsigNamespace, "Object"), kXadesNamespace,
            {"QualifyingProperties", "UnsignedProperties", "UnsignedSignatureProperties", "SignatureTimeStamp"});
  // A timestamp is optional: without one parts.timestamp keeps its initial value and the read
  // succeeds.
  if (stamps.empty()) return {};
  if (stamps.size() > 1) return fail("the signature carries more than one timestamp");
  // Published packages hold the token inside HashDataInfo; beside it is
  // taken too. Either way there is one.
  auto tokens = children_named(stamps.front(), kXadesNamespace, "EncapsulatedTimeStamp");
  // Tokens from both places go into one list, so one inside HashDataInfo and one beside it make
  // two and are refused below.
  std::ranges::copy(along({stamps.front()}, kXadesNamespace, {"HashDataInfo", "EncapsulatedTimeStamp"}),
                    std::back_inserter(tokens));
  if (tokens.empty()) return fail("the SignatureTimeStamp element has no EncapsulatedTimeStamp");
  if (tokens.size() > 1) return fail("the SignatureTimeStamp element has more than one EncapsulatedTimeStamp");
  auto der = base64_in(tokens.front(), kMaxTimestampBytes, "the timestamp");
  if (!der) return fail(der.error());
  parts.timestamp = std::move(*der);
  return {};
}

// Everything but the two lists is a few dozen elements in any real file;
// each of them is walked again by every canonicalization.
Result<void> check_other_elements(xmlDoc* document, const SignatureParts& parts) {
  // The unsigned subtraction cannot wrap: SignedInfo is a child of the Signature and the Manifest
  // lies in an Object of the same Signature, so the two subtrees are part of the whole and do not
  // overlap. With 1000 elements in all, 10 in SignedInfo and 950 in the Manifest, 40 are left to
  // compare with the limit.
  const std::size_t others = count_all_elements(xmlDocGetRootElement(document)) -
                             count_all_elements(parts.signed_info) - count_all_elements(parts.manifest);
  if (others > kMaxOtherElements)
    return fail(fmt::format("the signature file has more than {} elements outside SignedInfo and the Manifest",
                            kMaxOtherElements));
  return {};
}

}  // namespace

// Gives either complete parts or the first failure; what was filled in before a failure is
// dropped.
Result<SignatureParts> read_signature_parts(xmlDoc* document) {
  auto signature = find_signature(document);
  if (!signature) return fail(signature.error());
  SignatureParts parts;
  if (auto read = read_signed_info(*signature, parts); !read) return fail(read.error());

  auto value = only_child(*signature, kDsigNamespace, "SignatureValue");
  if (!value) return fail(value.error());
  auto bytes = base64_in(*value, kMaxSignatureValueBytes, "the SignatureValue");
  if (!bytes) return fail(bytes.error());
  // The element is kept beside its decoded bytes, so later steps can reach the node itself as well
  // as the value.
  parts.signature_value_element = *value;
  parts.signature_value = std::move(*bytes);

  if (auto read = read_certificates(*signature, parts); !read) return fail(read.error());
  if (auto read = read_manifest(*signature, parts); !read) return fail(read.error());
  // Must follow read_signed_info and read_manifest, whose nodes it subtracts from the total.
  if (auto bounded = check_other_elements(document, parts); !bounded) return fail(bounded.error());
  if (auto read = read_timestamp(*signature, parts); !read) return fail(read.error());
  return parts;
}

}  // namespace foldmix::package_signature
