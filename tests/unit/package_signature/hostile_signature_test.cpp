// Signature files an attacker wrote: each is refused with a reason, and
// none is read past its limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "package_signature/xml_document.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A well-signed package, its signature file rewritten by `edit`.
struct HostileCase {
  const char* name;
  std::function<void(std::string&)> edit;
  std::string problem;  // what the report's problem starts with
};

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

std::function<void(std::string&)> replacing(std::string from, std::string to) {
  return [from, to](std::string& text) { replace_first(text, from, to); };
}

std::function<void(std::string&)> whole_file(std::string text) {
  return [text](std::string& signature) { signature = text; };
}

// Made when the case runs, not when the cases are listed: some are megabytes,
// and every process that lists the cases would build and copy them.
std::function<void(std::string&)> whole_file_made_by(std::string (*make)()) {
  return [make](std::string& signature) { signature = make(); };
}

// Inside the Manifest's first Reference's DigestValue, or another element's
// text: the text between `open` after `after` and the next '<'.
std::function<void(std::string&)> text_after(std::string after, std::string open, std::string text) {
  return [=](std::string& signature) {
    const std::size_t start = signature.find(open, signature.find(after)) + open.size();
    signature.replace(start, signature.find('<', start) - start, text);
  };
}

// A document `depth` elements deep, its root included.
std::string nested(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "<a>";
  for (int i = 1; i < depth; ++i) text += "</a>";
  return "<signatures>" + text + "</signatures>";
}

// Every start and end tag of the element `from` renamed.
std::function<void(std::string&)> renaming(std::string from, std::string to) {
  return [from, to](std::string& text) {
    for (const std::string suffix : {">", " ", "/>"}) {
      for (const std::string tag : {"<", "</"}) {
        const std::string old_tag = tag + from + suffix;
        for (std::size_t at = text.find(old_tag); at != std::string::npos; at = text.find(old_tag, at))
          text.replace(at, old_tag.size(), tag + to + suffix);
      }
    }
  };
}

std::string many_elements(std::size_t count) {
  std::string text = "<signatures>";
  text.reserve(count * 4 + 32);
  for (std::size_t i = 0; i < count; ++i) text += "<a/>";
  return text + "</signatures>";
}

class HostileSignatureFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSignatureFile, IsRefusedWithAReason) {
  SignedPackage package = sign_package(signing_key(test_signer()));
  GetParam().edit(package.signature);
  const ps::SignatureReport report = verify(package);
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_THAT(report.problem, StartsWith(GetParam().problem));
}

const std::string kEntities =
    "<?xml version=\"1.0\"?><!DOCTYPE signatures [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><signatures>&c;</signatures>";
const std::string kExternalEntity =
    "<!DOCTYPE signatures [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]><signatures>&leak;</signatures>";
const std::string kExternalDocumentType = "<!DOCTYPE signatures SYSTEM \"http://127.0.0.1:9/dtd\"><signatures/>";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSignatureFile,
    ::testing::Values(
        HostileCase{"EntitiesInADocumentType", whole_file(kEntities),
                    "the signature file declares a document type, which is not allowed"},
        HostileCase{"AnExternalEntity", whole_file(kExternalEntity),
                    "the signature file declares a document type, which is not allowed"},
        HostileCase{"AnExternalDocumentType", whole_file(kExternalDocumentType),
                    "the signature file declares a document type, which is not allowed"},
        HostileCase{"AnUndeclaredEntity", replacing("<SignedInfo>", "<SignedInfo>&leak;"),
                    "the signature file is not well-formed XML: Entity 'leak' not defined (line "},
        HostileCase{"TooLarge",
                    whole_file_made_by([] { return "<signatures>" + std::string(ps::kMaxSignatureFileBytes, ' ') + "</signatures>"; }),
                    "the signature file is larger than 16 MiB"},
        HostileCase{"NestedTooDeep", whole_file_made_by([] { return nested(ps::kMaxDepth + 1); }),
                    "the signature file nests elements more than 32 deep"},
        HostileCase{"NestedFarTooDeep", whole_file_made_by([] { return nested(100000); }),
                    "the signature file nests elements more than 32 deep"},
        HostileCase{"TooManyElements", whole_file_made_by([] { return many_elements(ps::kMaxElements + 1); }),
                    "the signature file has more than 300000 elements"},
        HostileCase{"NotXml", whole_file("PK\3\4 not xml"), "the signature file is not well-formed XML: "},
        HostileCase{"Empty", whole_file(""), "the signature file is not well-formed XML"},
        // libxml2 shows the bytes at fault on a second line: the reason stays on one.
        HostileCase{"NotUtf8", whole_file("<signatures>\xFF\xFF</signatures>"),
                    "the signature file is not well-formed XML: Input is not proper UTF-8, indicate encoding ! "
                    "Bytes: 0xFF 0xFF"},
        HostileCase{"CutShort", [](std::string& s) { s.resize(s.size() / 2); },
                    "the signature file is not well-formed XML: "},
        HostileCase{"AnotherRoot", renaming("signatures", "signature"),
                    "the signature file's root element is not signatures"},
        HostileCase{"NoSignature", whole_file("<signatures/>"), "the signature file holds no Signature"},
        HostileCase{"TwoSignatures",
                    [](std::string& s) {
                      const std::size_t start = s.find("<Signature ");
                      const std::size_t end = s.find("</signatures>");
                      s.insert(end, s.substr(start, end - start));
                    },
                    "the signature file holds 2 Signature elements; one is allowed"},
        HostileCase{"ASignatureHiddenInAnObject",
                    replacing("<Object>", "<Object><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>"),
                    "the signature file holds 2 Signature elements; one is allowed"},
        HostileCase{"ASecondReferenceInSignedInfo",
                    replacing("</SignedInfo>", "<Reference URI=\"#Other\"/></SignedInfo>"),
                    "the SignedInfo element has more than one Reference"},
        HostileCase{"ASignedReferenceToSomethingElse", replacing("URI=\"#PackageContents\"", "URI=\"#Other\""),
                    "the signed Reference is not to #PackageContents"},
        HostileCase{"AnotherCanonicalization",
                    replacing("<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"",
                              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\""),
                    "the canonicalization method \"http://www.w3.org/2001/10/xml-exc-c14n#\" is not supported"},
        HostileCase{"AnotherTransform",
                    replacing("<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"",
                              "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\""),
                    "the transform \"http://www.w3.org/TR/1999/REC-xpath-19991116\" is not supported"},
        HostileCase{"AnotherSignatureMethod",
                    replacing("http://www.w3.org/TR/xmldsig-core#rsa-sha1",
                              "http://www.w3.org/2000/09/xmldsig#dsa-sha1"),
                    "the signature method \"http://www.w3.org/2000/09/xmldsig#dsa-sha1\" is not supported"},
        HostileCase{"AnotherDigestMethod",
                    replacing("<Reference URI=\"index.html\"><DigestMethod "
                              "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"",
                              "<Reference URI=\"index.html\"><DigestMethod "
                              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\""),
                    "the digest method \"http://www.w3.org/2000/09/xmldsig#sha1\" of the reference to index.html "
                    "is not supported"},
        HostileCase{"AReferenceWithTransforms",
                    replacing("<Reference URI=\"index.html\">", "<Reference URI=\"index.html\"><Transforms/>"),
                    "the reference to index.html has transforms, which a file's reference cannot have"},
        HostileCase{"AParentFolderInAPath", replacing("URI=\"js/main.js\"", "URI=\"../main.js\""),
                    "the signature lists \"../main.js\", which is not a plain relative path"},
        HostileCase{"AParentFolderInsideAPath", replacing("URI=\"js/main.js\"", "URI=\"js/../../main.js\""),
                    "the signature lists \"js/../../main.js\", which is not a plain relative path"},
        HostileCase{"AnAbsolutePath", replacing("URI=\"js/main.js\"", "URI=\"/etc/passwd\""),
                    "the signature lists \"/etc/passwd\", which is not a plain relative path"},
        HostileCase{"AUrl", replacing("URI=\"js/main.js\"", "URI=\"file:///etc/passwd\""),
                    "the signature lists \"file:///etc/passwd\", which is not a plain relative path"},
        HostileCase{"AFragment", replacing("URI=\"js/main.js\"", "URI=\"#PackageContents\""),
                    "the signature lists \"#PackageContents\", which is not a plain relative path"},
        HostileCase{"AnEmptyPart", replacing("URI=\"js/main.js\"", "URI=\"js//main.js\""),
                    "the signature lists \"js//main.js\", which is not a plain relative path"},
        HostileCase{"ABackslash", replacing("URI=\"js/main.js\"", "URI=\"js\\main.js\""),
                    "the signature lists \"js\\\\main.js\", which is not a plain relative path"},
        HostileCase{"AControlCharacter", replacing("URI=\"js/main.js\"", "URI=\"js/main.js&#10;\""),
                    "the signature lists \"js/main.js\\n\", which is not a plain relative path"},
        HostileCase{"AnEmptyPath", replacing("URI=\"js/main.js\"", "URI=\"\""),
                    "the signature lists \"\", which is not a plain relative path"},
        HostileCase{"AFileListedTwice", replacing("<Reference URI=\"index.html\">", "<Reference URI=\"js/main.js\">"),
                    "the file js/main.js is listed twice in the signature"},
        HostileCase{"TwoElementsWithTheManifestsId", replacing("<KeyInfo>", "<KeyInfo Id=\"PackageContents\">"),
                    "the signature file has 2 elements with the Id PackageContents; one is required"},
        HostileCase{"TheManifestsIdOnAnotherElement",
                    [](std::string& s) {
                      replace_first(s, "<Manifest Id=\"PackageContents\">", "<Manifest>");
                      replace_first(s, "<KeyInfo>", "<KeyInfo Id=\"PackageContents\">");
                    },
                    "#PackageContents is not the Manifest in an Object of the Signature"},
        HostileCase{"GarbageBase64InTheSignatureValue", text_after("<SignatureValue", ">", "not*base64"),
                    "the SignatureValue is not Base64 text of at most 2048 bytes"},
        HostileCase{"AHugeSignatureValue", text_after("<SignatureValue", ">", std::string(4000, 'A')),
                    "the SignatureValue is not Base64 text of at most 2048 bytes"},
        HostileCase{"GarbageBase64InADigest", text_after("URI=\"index.html\"", "<DigestValue>", "%%%%"),
                    "the digest of the reference to index.html is not a SHA-256 digest in Base64"},
        HostileCase{"AShortDigest", text_after("URI=\"index.html\"", "<DigestValue>", "AAAA"),
                    "the digest of the reference to index.html is not a SHA-256 digest in Base64"},
        HostileCase{"GarbageBase64InACertificate", text_after("<X509Data>", "<X509Certificate>", "!!"),
                    "certificate 1 is not Base64 text of at most 16384 bytes"},
        HostileCase{"ACertificateThatDoesNotParse", text_after("<X509Data>", "<X509Certificate>", "AAECAwQFBgcICQ=="),
                    "the signer's certificate cannot be read as an X.509 certificate"},
        HostileCase{"NoCertificate", renaming("X509Certificate", "X509CRL"), "the signature carries no certificate"},
        HostileCase{"TooManyCertificates",
                    [](std::string& s) {
                      const std::size_t start = s.find("<X509Certificate>");
                      const std::size_t end = s.find("</X509Data>");
                      const std::string one = s.substr(start, end - start);
                      for (int i = 0; i < 10; ++i) s.insert(end, one);
                    },
                    "the signature carries more than 10 certificates"},
        HostileCase{"NoSignedInfo", renaming("SignedInfo", "Signed"), "the Signature element has no SignedInfo"},
        HostileCase{"NoSignatureValue", renaming("SignatureValue", "Value"),
                    "the Signature element has no SignatureValue"},
        HostileCase{"NoKeyInfo", renaming("KeyInfo", "Key"), "the Signature element has no KeyInfo"},
        HostileCase{"TwoTimestamps",
                    replacing("</Signature>",
                              "<Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.1.1#\">"
                              "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>"
                              "<xades:SignatureTimeStamp/><xades:SignatureTimeStamp/>"
                              "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
                              "</xades:QualifyingProperties></Object></Signature>"),
                    "the signature carries more than one timestamp"},
        HostileCase{"ATimestampWithoutItsToken",
                    replacing("</Signature>",
                              "<Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.1.1#\">"
                              "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>"
                              "<xades:SignatureTimeStamp/>"
                              "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
                              "</xades:QualifyingProperties></Object></Signature>"),
                    "the SignatureTimeStamp element has no EncapsulatedTimeStamp"},
        // Canonical XML has no form for a relative namespace URI: libxml2 refuses
        // the whole document, so the first element put in that form fails.
        HostileCase{"ARelativeNamespace", replacing("<SignedInfo>", "<SignedInfo xmlns:r=\"relative\">"),
                    "the Manifest element cannot be put in canonical form"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(HostileSignatureFile, ADocumentAtTheCapsStillParses) {
  // Refused later, for what it holds: the caps themselves let it through.
  EXPECT_EQ(ps::verify_package_signature(nested(ps::kMaxDepth), {}, Clock::now()).problem,
            "the signature file holds no Signature");
  EXPECT_EQ(ps::verify_package_signature(many_elements(ps::kMaxElements - 1), {}, Clock::now()).problem,
            "the signature file holds no Signature");
}

}  // namespace
}  // namespace foldmix::testing
