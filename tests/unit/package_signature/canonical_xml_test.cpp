// Canonical XML 1.0 of a signature's parts, compared with forms written out
// by hand: what the subset inherits from above it, attribute order, empty
// elements, escapes, comments, and the white space parsing drops.

#include "package_signature/canonical_xml.hpp"

#include <gtest/gtest.h>

#include "package_signature/xml_document.hpp"
#include "package_signature/xml_elements.hpp"

namespace foldmix::package_signature {
namespace {

// Parses small signature files, picks one element out of each and compares its canonical form,
// byte for byte, with text written by hand. Each case goes through parse_signature_file, then
// first_named, then canonical_form, and a failure at one step ends that case. The elements picked
// lie below the root, so the expected text shows what comes down from their ancestors as well as
// what they hold themselves.
constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";

struct CanonicalCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  std::string document;
  std::string element;  // the first element of this name in the dsig namespace
  std::string canonical;
};

// Searches depth first, in document order, and tries `top` itself before its children. `top` must
// not be null, as its children are read. The result points into the parsed tree and is good only
// while the document lives; null means that no element matched.
xmlNode* first_named(xmlNode* top, std::string_view name) {
  if (is_element(top, kDsig, name)) return top;
  for (xmlNode* child = top->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE)
      if (xmlNode* found = first_named(child, name)) return found;
  return nullptr;
}

class CanonicalForm : public ::testing::TestWithParam<CanonicalCase> {};

// The document stays in a local variable to the end because `element` points into it. Each ASSERT
// stops the case before a missing value would be dereferenced.
TEST_P(CanonicalForm, IsWhatTheRecommendationSays) {
  auto document = parse_signature_file(GetParam().document);
  ASSERT_TRUE(document.has_value()) << document.error();
  xmlNode* element = first_named(xmlDocGetRootElement(document->get()), GetParam().element);
  ASSERT_NE(element, nullptr);
  const auto canonical = canonical_form(element);
  ASSERT_TRUE(canonical.has_value()) << canonical.error();
  EXPECT_EQ(*canonical, GetParam().canonical);
}

// Worked forms: the Manifest case takes over the three namespace declarations in scope, the
// default one first and then by prefix, but not the Signature's Id or a:x. Attributes sort by
// character code, so Id comes before a and b. In an attribute value a tab becomes &#x9; and ">"
// stays as it is, while in text ">" becomes &gt;. Parsing has already turned the \r\n into \n. In
// the blank text case the spaces inside DigestValue stay, because that text is not all white
// space.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalForm,
    ::testing::Values(
        CanonicalCase{"TheSignaturesNamespaceIsInherited",
                      "<signatures><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\">"
                      "<SignedInfo><Reference URI=\"#PackageContents\"/></SignedInfo></Signature></signatures>",
                      "SignedInfo",
                      "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                      "<Reference URI=\"#PackageContents\"></Reference></SignedInfo>"},
        CanonicalCase{"EveryNamespaceInScopeAndNoOtherAttribute",
                      "<signatures xmlns:a=\"urn:a\"><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" "
                      "xmlns:b=\"urn:b\" Id=\"S\" a:x=\"1\"><Object><Manifest Id=\"M\"/></Object></Signature>"
                      "</signatures>",
                      "Manifest",
                      "<Manifest xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" "
                      "Id=\"M\"></Manifest>"},
        CanonicalCase{"AttributesInOrderAndValuesEscaped",
                      "<signatures><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                      "<SignatureValue b='x' a='&lt;&amp;&quot;&#9;&#10;&gt;' Id=\"V\">t</SignatureValue>"
                      "</Signature></signatures>",
                      "SignatureValue",
                      "<SignatureValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"V\" "
                      "a=\"&lt;&amp;&quot;&#x9;&#xA;>\" b=\"x\">t</SignatureValue>"},
        CanonicalCase{"TextEscapedCommentsDroppedCdataAsText",
                      "<signatures><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                      "<!-- a comment -->a &amp; b &lt; c &gt; d\r\n<![CDATA[<e>]]></SignedInfo></Signature>"
                      "</signatures>",
                      "SignedInfo",
                      "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">a &amp; b &lt; c &gt; d\n"
                      "&lt;e&gt;</SignedInfo>"},
        CanonicalCase{"BlankTextBetweenElementsIsDropped",
                      "<signatures>\n  <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\n    <SignedInfo>\n"
                      "      <CanonicalizationMethod Algorithm=\"c\"/>\n      <Reference URI=\"#P\">\n"
                      "        <DigestValue>  AAAA\n  </DigestValue>\n      </Reference>\n    </SignedInfo>\n"
                      "  </Signature>\n</signatures>\n",
                      "SignedInfo",
                      "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><CanonicalizationMethod "
                      "Algorithm=\"c\"></CanonicalizationMethod><Reference URI=\"#P\"><DigestValue>  AAAA\n  "
                      "</DigestValue></Reference></SignedInfo>"},
        CanonicalCase{"XmlAttributesAreInheritedToo",
                      "<signatures xml:lang=\"en\"><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                      "<SignedInfo/></Signature></signatures>",
                      "SignedInfo",
                      "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xml:lang=\"en\"></SignedInfo>"},
        CanonicalCase{"ARedundantDeclarationIsNotRepeated",
                      "<signatures><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                      "<Reference xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></SignedInfo></Signature>"
                      "</signatures>",
                      "SignedInfo",
                      "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><Reference></Reference></SignedInfo>"}),
    [](const ::testing::TestParamInfo<CanonicalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace foldmix::package_signature
