// Signature files an attacker wrote: each is refused with a reason, and
// none is read past its limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "package_signature/xml_document.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A well-signed package, its signature file rewritten by `edit`.
struct HostileCase {
  // Signs a package, changes the text of its signature file and checks that verification calls it
  // invalid for the reason expected. The helpers below return functions that make one change each,
  // and a case holds such a function with the start of the problem text. The change comes after
  // signing, so whatever the case does not touch is as the signer wrote it. Three further tests
  // cover the other side: documents exactly at the caps, the time taken to refuse costly ones, and
  // a large manifest that must still verify.
  const char* name;
  // Changes the signature text in place, and runs inside the test body, so a failed ASSERT in
  // replace_first is reported against the case that caused it.
  std::function<void(std::string&)> edit;
  // Only a prefix, because some reasons go on with details from the XML parser: the undeclared
  // entity case stops at "(line " and leaves the number out.
  std::string problem;  // what the report's problem starts with
};

// Changes the first match only. The ASSERT leaves this function, not the test, but the failure is
// recorded, so a case whose `from` is no longer in the signature cannot pass unnoticed.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The lambda keeps its own copies of both strings, as it is called long after the arguments are
// gone.
std::function<void(std::string&)> replacing(std::string from, std::string to) {
  return [from, to](std::string& text) { replace_first(text, from, to); };
}

// Throws the signed text away and puts `text` in its place; the package's other contents are not
// touched.
std::function<void(std::string&)> whole_file(std::string text) {
  return [text](std::string& signature) { signature = text; };
}

// Made when the case runs, not when the cases are listed: some are megabytes,
// and every process that lists the cases would build and copy them.
std::function<void(std::string&)> whole_file_made_by(std::string (*make)()) {
  // `make` is a plain function pointer, so a case holds no text at all. Only lambdas without
  // captures convert to it, which is enough here because they use nothing but constants.
  return [make](std::string& signature) { signature = make(); };
}

// Inside the Manifest's first Reference's DigestValue, or another element's
// text: the text between `open` after `after` and the next '<'.
std::function<void(std::string&)> text_after(std::string after, std::string open, std::string text) {
  // Both `after` and, somewhere behind it, `open` must occur in the signature.
  return [=](std::string& signature) {
    // The inner search finds the place, the outer one the next `open` from there, and adding its
    // size steps past it. With "<SignatureValue" and ">", any attributes of the tag are skipped
    // and `start` is the first character of the element's text.
    const std::size_t start = signature.find(open, signature.find(after)) + open.size();
    // The old text ends at the next '<', so the new text may be of any length and the end tag
    // stays.
    signature.replace(start, signature.find('<', start) - start, text);
  };
}

// A document `depth` elements deep, its root included.
std::string nested(int depth) {
  // Both loops start at 1 because the root is the first level: nested(3) gives two <a> elements
  // inside signatures, and nested(1) the root alone. So nested(ps::kMaxDepth + 1) is just one
  // level too deep.
  std::string text;
  for (int i = 1; i < depth; ++i) text += "<a>";
  for (int i = 1; i < depth; ++i) text += "</a>";
  return "<signatures>" + text + "</signatures>";
}

// Every start and end tag of the element `from` renamed.
std::function<void(std::string&)> renaming(std::string from, std::string to) {
  // `to` must differ from `from`: the search goes on from the place just replaced, and would
  // otherwise find its own result for ever.
  return [from, to](std::string& text) {
    // What follows the name is part of the match, so that a longer name with the same beginning is
    // left alone: renaming KeyInfo would not touch an element called KeyInfoList.
    for (const std::string suffix : {">", " ", "/>"}) {
      for (const std::string tag : {"<", "</"}) {
        const std::string old_tag = tag + from + suffix;
        for (std::size_t at = text.find(old_tag); at != std::string::npos; at = text.find(old_tag, at))
          text.replace(at, old_tag.size(), tag + to + suffix);
      }
    }
  };
}

// The root comes on top of `count`, so many_elements(ps::kMaxElements - 1) holds exactly
// ps::kMaxElements elements.
std::string many_elements(std::size_t count) {
  std::string text = "<signatures>";
  // Each <a/> takes 4 bytes and the root's two tags take 25, so the string does not have to grow
  // while it is filled.
  text.reserve(count * 4 + 32);
  for (std::size_t i = 0; i < count; ++i) text += "<a/>";
  return text + "</signatures>";
}

// `count` attributes named PREFIX0, PREFIX1, ... with values "urn:N".
std::string attributes(std::size_t count, std::string_view prefix) {
  // Each attribute brings its own leading space, so the result can follow a tag name directly:
  // attributes(2, "a") gives a0="urn:0" and a1="urn:1". The number keeps the names distinct, as
  // XML does not allow the same attribute twice on one element. With the prefix "xmlns:n" the same
  // text declares namespaces.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += fmt::format(" {}{}=\"urn:{}\"", prefix, i, i);
  return text;
}

std::string repeated(std::size_t count, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// `elements` sibling elements inside the root, each declaring `each` namespaces.
std::string namespaces_on_siblings(std::size_t elements, std::size_t each) {
  // The sibling's number goes into the prefix, so no two siblings declare the same one: the first
  // has n0x0, n0x1 and so on, the second n1x0, n1x1. With 3 siblings of 11 declarations there are
  // 33 in all, yet no element goes over the cap of 16 attributes, so it is the cap on namespaces
  // that is met.
  std::string text = "<signatures>";
  for (std::size_t i = 0; i < elements; ++i)
    text += fmt::format("<a{}/>", attributes(each, fmt::format("xmlns:n{}x", i)));
  return text + "</signatures>";
}

// The fixture holds no state. Its cases run as the suite Cases/HostileSignatureFile, while the
// plain TESTs further down make up a suite named HostileSignatureFile. A filter of
// HostileSignatureFile.* therefore picks only the plain ones.
class HostileSignatureFile : public ::testing::TestWithParam<HostileCase> {};

// Each case signs a package of its own, so no edit carries over to the next. The verdict alone
// would not be enough: most edits also break the signature's digests, and only the reason shows
// that the intended check was the one that refused the file.
TEST_P(HostileSignatureFile, IsRefusedWithAReason) {
  SignedPackage package = sign_package(signing_key(test_signer()));
  GetParam().edit(package.signature);
  const ps::SignatureReport report = verify(package);
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  EXPECT_THAT(report.problem, StartsWith(GetParam().problem));
}

// Entities nested in entities: `a` is 10 characters, `b` is seven of `a` and `c` is eight of `b`,
// so the one reference in the root stands for 560 characters. The case expects the document type
// itself to be refused, whatever its entities would expand to.
const std::string kEntities =
    "<?xml version=\"1.0\"?><!DOCTYPE signatures [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><signatures>&c;</signatures>";
// Here the entity's text would come from a file on the machine. The expected reason is again the
// declaration, not a failure to load that file.
const std::string kExternalEntity =
    "<!DOCTYPE signatures [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]><signatures>&leak;</signatures>";
// This document type has no declarations of its own and only names an outside one, so the refusal
// must not depend on finding an entity.
const std::string kExternalDocumentType = "<!DOCTYPE signatures SYSTEM \"http://127.0.0.1:9/dtd\"><signatures/>";

// Cases aimed at a cap go just past it or stay clear of the other caps, so that the reason names
// the right one: 17 attributes against 16, for example. The Base64 cases work the same way: 4000
// characters decode to 3000 bytes, more than the 2048 allowed, and AAAA is well-formed but gives 3
// bytes where a SHA-256 digest has 32. A case that changes a message or a limit needs its expected
// text changed too, as the numbers are written out there.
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
        HostileCase{"TooManyAttributes", replacing("<SignedInfo>", "<SignedInfo" + attributes(17, "a") + ">"),
                    "the signature file has an element with more than 16 attributes"},
        HostileCase{"TooManyNamespacesOnOneElement",
                    replacing("<SignedInfo>", "<SignedInfo" + attributes(17, "xmlns:n") + ">"),
                    "the signature file has an element with more than 16 attributes"},
        HostileCase{"TooManyNamespaces", whole_file_made_by([] { return namespaces_on_siblings(3, 11); }),
                    "the signature file declares more than 8 namespaces"},
        HostileCase{"TooManyAttributesInAll",
                    whole_file_made_by([] {
                      std::string text = "<signatures>";
                      // Two attributes an element, so that the attributes run out first: with a
                      // cap of 300,000 the loop runs 150,001 times and gives 300,002 attributes on
                      // about half as many elements, which is within the cap on elements.
                      for (std::size_t i = 0; i <= ps::kMaxAttributesInAll / 2; ++i) text += "<a y=\"\" z=\"\"/>";
                      return text + "</signatures>";
                    }),
                    "the signature file has more than 300000 attributes"},
        HostileCase{"TooManyProcessingInstructions",
                    replacing("<SignedInfo>", "<SignedInfo>" + repeated(ps::kMaxProcessingInstructions + 1, "<?a b?>")),
                    "the signature file has more than 16 processing instructions"},
        HostileCase{"TooManyElementsOutsideTheLists",
                    [](std::string& s) {
                      std::string object = "<Object>";
                      // The 256 elements and the Object around them make 257, one more than the
                      // cap even before the rest of the Signature is counted.
                      for (int i = 0; i < 256; ++i) object += "<a/>";
                      replace_first(s, "</Signature>", object + "</Object></Signature>");
                    },
                    "the signature file has more than 256 elements outside SignedInfo and the Manifest"},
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
                      // The space after the name matters: it keeps the search from stopping at
                      // SignatureValue or SignatureMethod.
                      const std::size_t start = s.find("<Signature ");
                      const std::size_t end = s.find("</signatures>");
                      // The copy goes right before the root's end tag, which makes the two
                      // signatures siblings. The next case hides the second one deeper instead and
                      // expects the same count.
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
        // Listed names are URIs: refused by what they decode to, named as written.
        HostileCase{"AnEncodedParentFolder", replacing("URI=\"js/main.js\"", "URI=\"js/%2E%2E/%2e%2e/main.js\""),
                    "the signature lists \"js/%2E%2E/%2e%2e/main.js\", which is not a plain relative path"},
        HostileCase{"AnEncodedCurrentFolder", replacing("URI=\"js/main.js\"", "URI=\"%2E/main.js\""),
                    "the signature lists \"%2E/main.js\", which is not a plain relative path"},
        HostileCase{"AnEncodedAbsolutePath", replacing("URI=\"js/main.js\"", "URI=\"%2Fetc/passwd\""),
                    "the signature lists \"%2Fetc/passwd\", which is not a plain relative path"},
        HostileCase{"AnEncodedEmptyPart", replacing("URI=\"js/main.js\"", "URI=\"js%2F/main.js\""),
                    "the signature lists \"js%2F/main.js\", which is not a plain relative path"},
        HostileCase{"AnEncodedBackslash", replacing("URI=\"js/main.js\"", "URI=\"js%5Cmain.js\""),
                    "the signature lists \"js%5Cmain.js\", which is not a plain relative path"},
        HostileCase{"AnEncodedNul", replacing("URI=\"js/main.js\"", "URI=\"js/main.js%00.txt\""),
                    "the signature lists \"js/main.js%00.txt\", which is not a plain relative path"},
        HostileCase{"AnEncodedLineFeed", replacing("URI=\"js/main.js\"", "URI=\"js/main.js%0A\""),
                    "the signature lists \"js/main.js%0A\", which is not a plain relative path"},
        HostileCase{"AnEscapeWithOneDigit", replacing("URI=\"js/main.js\"", "URI=\"js/main%2.js\""),
                    "the signature lists \"js/main%2.js\", which has a \"%\" not followed by two hex digits"},
        HostileCase{"AnEscapeThatIsNotHex", replacing("URI=\"js/main.js\"", "URI=\"js/main%zz.js\""),
                    "the signature lists \"js/main%zz.js\", which has a \"%\" not followed by two hex digits"},
        HostileCase{"APercentAtTheEnd", replacing("URI=\"js/main.js\"", "URI=\"js/main.js%\""),
                    "the signature lists \"js/main.js%\", which has a \"%\" not followed by two hex digits"},
        HostileCase{"ADecodedByteThatIsNotUtf8", replacing("URI=\"js/main.js\"", "URI=\"js/%FF.js\""),
                    "the signature lists \"js/%FF.js\", which does not decode to UTF-8 text"},
        HostileCase{"ADecodedSequenceCutShort", replacing("URI=\"js/main.js\"", "URI=\"js/caf%C3.js\""),
                    "the signature lists \"js/caf%C3.js\", which does not decode to UTF-8 text"},
        HostileCase{"TwoUrisForOneName", replacing("URI=\"index.html\"", "URI=\"js/ma%69n.js\""),
                    "the signature lists \"js/ma%69n.js\" and \"js/main.js\", which name the same file js/main.js"},
        HostileCase{"AFileListedTwice", replacing("<Reference URI=\"index.html\">", "<Reference URI=\"js/main.js\">"),
                    "the file js/main.js is listed twice in the signature"},
        HostileCase{"TwoElementsWithTheManifestsId", replacing("<KeyInfo>", "<KeyInfo Id=\"PackageContents\">"),
                    "the signature file has 2 elements with the Id PackageContents; one is required"},
        HostileCase{"TheManifestsIdOnAnotherElement",
                    [](std::string& s) {
                      // Both edits are needed. Without the first, two elements would carry the Id
                      // and the file would be refused for that, as in the case above.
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
                      // Everything up to the end tag is copied, so `one` holds at least one
                      // certificate, and ten copies beside the original make at least eleven.
                      const std::string one = s.substr(start, end - start);
                      // `end` stays a good place to insert, since each copy only pushes the
                      // earlier ones further back.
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

// The counterpart of the cases above: each text sits exactly at a cap, and a cap that was one too
// strict would give a different reason. The sizes include the root where it counts, so
// many_elements is asked for one element less than the cap. For namespaces, a cap of 8 gives 2
// siblings with 4 declarations each.
TEST(HostileSignatureFile, ADocumentAtTheCapsStillParses) {
  // Refused later, for what it holds: the caps themselves let it through.
  for (const std::string& text :
       {nested(ps::kMaxDepth), many_elements(ps::kMaxElements - 1),
        "<signatures" + attributes(ps::kMaxAttributes, "a") + "/>",
        // Quoted ">" and "=" are a value's, and markup without attributes is skipped.
        std::string("<signatures a=\"x>y=z\" b='=>'><!-- = = = --><?pi a=b c=d?><![CDATA[= = =]]></signatures>"),
        namespaces_on_siblings(ps::kMaxNamespaceDeclarations / 4, 4),
        "<signatures>" + repeated(ps::kMaxProcessingInstructions, "<?a b?>") + "</signatures>"})
    EXPECT_EQ(ps::verify_package_signature(text, {}, Clock::now()).problem, "the signature file holds no Signature")
        << text.substr(0, 200);
}

// Without the caps, parsing or canonicalizing these takes from seconds to
// minutes: the time grows with the square of an element's attributes, and
// with the namespaces in scope times the elements.
TEST(HostileSignatureFile, CountsThatCostTimeAreRefusedQuickly) {
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  std::vector<Case> cases;
  cases.push_back({"160,000 attributes", "<signatures" + attributes(160'000, "a") + "/>",
                   "the signature file has an element with more than 16 attributes"});
  // Namespace declarations count as attributes here, so the cap for one element is met before the
  // cap on namespaces.
  cases.push_back({"8,000 namespaces on one element", "<signatures" + attributes(8'000, "xmlns:n") + "/>",
                   "the signature file has an element with more than 16 attributes"});
  // 500 elements of 16 make the same 8,000 declarations, but each element is exactly at its own
  // cap, so only the total can refuse the document.
  cases.push_back({"8,000 namespaces, 16 an element", namespaces_on_siblings(500, 16),
                   "the signature file declares more than 8 namespaces"});
  // A value whose quoted ">" would end a count that ignored quotes.
  cases.push_back({"attributes after a quoted \">\"", "<signatures q=\">\"" + attributes(160'000, "a") + "/>",
                   "the signature file has an element with more than 16 attributes"});
  for (const Case& c : cases) {
    // The checks below do not stop the loop, so the trace tells which case a failure belongs to.
    SCOPED_TRACE(c.name);
    // The texts were built before the clock starts, so building them does not count. A steady
    // clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ps::verify_package_signature(c.text, {}, Clock::now()).problem, c.problem);
    // The limit leaves much room for a slow machine; it is there to catch work that grows with the
    // square of the input, not small delays.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Shows that the caps leave room for large packages. A reference holds at least three elements,
// itself, its DigestMethod and its DigestValue, so this manifest has 30,000 or more: far over the
// 256 allowed outside the lists, and far below the 300,000 allowed in all.
TEST(HostileSignatureFile, AManifestOfTenThousandFilesStillVerifies) {
  std::vector<es::PackageEntry> files;
  // Dividing by 100 spreads the files over folders of a hundred: file 9999 is in "js/part 99". The
  // folder names hold a space, which a URI can carry only in escaped form, so these names also
  // have to survive the way from name to URI and back.
  for (int i = 0; i < 10'000; ++i) files.push_back({fmt::format("js/part {}/file-{}.js", i / 100, i), "x"});
  const ps::SignatureReport report = verify(sign_package(signing_key(test_signer()), {}, files));
  // The problem text is printed on failure, since valid() alone does not say which check refused
  // the package.
  EXPECT_TRUE(report.valid()) << report.problem;
}

}  // namespace
}  // namespace foldmix::testing
