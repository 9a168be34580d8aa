#pragma once

// The parts of a parsed signature file that the checks need, read in the
// shape CEP packages use:
//
//   signatures
//     Signature                          (exactly one in the file)
//       SignedInfo                       C14N 1.0; RSA-SHA1 or RSA-SHA256;
//         Reference URI="#PackageContents"   a C14N transform at most; SHA-256
//       SignatureValue
//       KeyInfo/X509Data/X509Certificate...  the signer's first
//       Object/Manifest Id="PackageContents"
//         Reference URI="path"...        SHA-256 of the file's bytes
//       Object/QualifyingProperties/UnsignedProperties/
//         UnsignedSignatureProperties/SignatureTimeStamp/
//           HashDataInfo/EncapsulatedTimeStamp   (XAdES 1.1.1, optional; the
//                                        token beside HashDataInfo is taken too)

#include <libxml/tree.h>

#include <optional>
#include <vector>

#include "common/result.hpp"
#include "package_signature/algorithms.hpp"
#include "package_signature/base64.hpp"
#include "package_signature/listed_files.hpp"

namespace foldmix::package_signature {

inline constexpr std::size_t kMaxSignatureValueBytes = 2048;  // a 16384-bit RSA key
inline constexpr std::size_t kMaxCertificateBytes = 16 * 1024;
inline constexpr std::size_t kMaxCertificates = 10;
inline constexpr std::size_t kMaxTimestampBytes = 64 * 1024;
// Elements outside SignedInfo and the Manifest: about 25 in a published file.
inline constexpr std::size_t kMaxOtherElements = 256;

struct SignatureParts {
  xmlNode* signed_info = nullptr;
  SignatureHash signature_hash = SignatureHash::sha256;
  Sha256 contents_digest{};  // what SignedInfo says the Manifest hashes to
  xmlNode* manifest = nullptr;
  std::vector<ListedFile> listed_files;
  xmlNode* signature_value_element = nullptr;
  Bytes signature_value;
  std::vector<Bytes> certificates;  // DER, the signer's first
  std::optional<Bytes> timestamp;   // an RFC 3161 token, DER
};

// The parts of the document, or the first way it strays from the shape.
// The nodes point into `document`.
Result<SignatureParts> read_signature_parts(xmlDoc* document);

}  // namespace foldmix::package_signature
