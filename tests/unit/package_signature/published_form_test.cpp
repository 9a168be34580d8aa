// Signature files laid out by hand after the published form, not by the
// extension signer: the timestamp where published packages put it, Reference
// URIs percent-encoded as another signing tool writes them, and what one
// changed byte does to either.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/published_signature.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

using ::testing::HasSubstr;

// Builds signed packages from one fixed list of files, verifies them as they stand, then alters
// the signature text, a file's digest or the timestamp and compares the verifier's problem text
// word for word. The list is made once, on the first call, so a package and a later look-up of a
// file's bytes draw on the same data. Signing is finished before a change is made, so a refusal
// comes from that change. Edits to the signature find their place by searching for text, so they
// depend on the layout published_package writes, line breaks included.
const std::vector<PublishedFile>& files() {
  static const std::vector<PublishedFile> made = published_extension_files("<ExtensionManifest/>\n");
  return made;
}

// One byte of the text changed: the one `offset` bytes after the first
// `marker` becomes "A", or "B" when it is "A".
void flip(std::string& text, std::string_view marker, std::size_t offset = 0) {
  // With offset 0 the byte right after the marker changes: after "xmldsig-core#" the "r" of
  // "rsa-sha1" becomes "A", which gives "Asa-sha1". The text must reach past marker and offset.
  const std::size_t at = text.find(marker);
  // ASSERT_NE leaves only this helper; the calling test has then failed but carries on with the
  // text unchanged.
  ASSERT_NE(at, std::string::npos) << marker;
  char& c = text[at + marker.size() + offset];
  // "A" and "B" are both base64 characters and hex digits, so a changed digest or percent escape
  // can still be decoded and the refusal is about its value, not its form.
  c = c == 'A' ? 'B' : 'A';
}

TEST(PublishedForm, VerifiesWithTheTokenInsideHashDataInfo) {
  const SignedPackage package = published_package(files(), test_signer());
  // The layout is asserted before verifying; otherwise the test could pass with the token
  // somewhere else.
  ASSERT_THAT(package.signature, HasSubstr("<xades:HashDataInfo uri=\"#PackageSignatureValue\">\n<Transforms>\n"
                                           "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                                           "\n</Transforms>\n<xades:EncapsulatedTimeStamp>"));
  const ps::SignatureReport report = verify(package);
  EXPECT_TRUE(report.valid()) << report.problem;
  EXPECT_EQ(report.signer, "O = Foldmix Tests, CN = Foldmix Test Signer");
}

// `name` becomes part of the test's name, so it may hold only letters and digits. `problem` is the
// whole expected text, not a part of it.
struct ChangedByte {
  const char* name;
  std::function<void(SignedPackage&)> change;
  std::string problem;
};

class PublishedFormWithAChangedByte : public ::testing::TestWithParam<ChangedByte> {};

TEST_P(PublishedFormWithAChangedByte, IsRefused) {
  SignedPackage package = published_package(files(), test_signer());
  // The change is made to this test's own package after signing, and nothing signs it again.
  GetParam().change(package);
  const ps::SignatureReport report = verify(package);
  EXPECT_EQ(report.verdict, ps::Verdict::invalid);
  // The verdict alone would also be met by a package refused for an unrelated reason, such as text
  // that no longer parses; the exact problem ties the refusal to the changed byte.
  EXPECT_EQ(report.problem, GetParam().problem);
}

// A file's bytes, as the package holds them, one byte off.
void change_file(SignedPackage& package, std::string_view path) {
  // The bytes come from files() and are copied, so the shared list stays as it was. The path must
  // be in both lists, as neither search result is checked, and the file must not be empty.
  std::string bytes = std::ranges::find(files(), path, &PublishedFile::path)->bytes;
  bytes.back() ^= 1;
  // Flipping the lowest bit gives a different last byte whatever it was. Only the package's digest
  // is replaced; the signature still lists the old one.
  std::ranges::find(package.files, path, &ps::PackageFile::path)->sha256 = platform::sha256(bytes).value();
}

// In "InAnEncodedName" offset 1 skips the "A" of "%A9", so "%C3%A9" becomes "%C3%AA": still valid
// UTF-8, but another name (ê for é). That case and "InAFilesDigest" alter the signed list too, yet
// the problem expected is the file's, so files are reported ahead of the list's own digest. The
// first <DigestValue> in the text is the list's, which is why "InTheListsDigest" needs no longer
// marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedFormWithAChangedByte,
    ::testing::Values(
        ChangedByte{"InAFile", [](SignedPackage& p) { change_file(p, "js/café.js"); },
                    "the file js/café.js does not match its signature"},
        ChangedByte{"InAnEncodedName", [](SignedPackage& p) { flip(p.signature, "URI=\"js/caf%C3%", 1); },
                    "the file js/café.js is not listed in the signature"},
        ChangedByte{"InAFilesDigest",
                    [](SignedPackage& p) { flip(p.signature,
                                                          "URI=\"index.html\">\n<DigestMethod Algorithm=\"http://"
                                                          "www.w3.org/2001/04/xmlenc#sha256\"/>\n<DigestValue>",
                                                          5);
                    },
                    "the file index.html does not match its signature"},
        ChangedByte{"InTheListsDigest", [](SignedPackage& p) { flip(p.signature, "<DigestValue>"); },
                    "the list of files does not match the digest it was signed with"},
        ChangedByte{"InTheSignatureMethod", [](SignedPackage& p) { flip(p.signature, "xmldsig-core#"); },
                    "the signature method \"http://www.w3.org/TR/xmldsig-core#Asa-sha1\" is not supported"},
        ChangedByte{"InTheSignatureValue", [](SignedPackage& p) { flip(p.signature, "\"PackageSignatureValue\">", 20); },
                    "the signature value does not match the signed information and the signer's key"}),
    [](const ::testing::TestParamInfo<ChangedByte>& info) { return std::string(info.param.name); });

// --- where the timestamp's token is ----------------------------------------

TEST(PublishedForm, TakesTheTokenInsideOrBesideHashDataInfoButNotBoth) {
  // Cut out with both tags, by adding the closing tag's length to its position, so that inserting
  // the text elsewhere gives a complete second element.
  const std::string token_element = [] {
    const std::string text = published_package(files(), test_signer()).signature;
    const std::size_t start = text.find("<xades:EncapsulatedTimeStamp>");
    const std::string end = "</xades:EncapsulatedTimeStamp>";
    return text.substr(start, text.find(end) + end.size() - start);
  }();
  // Inserts `added` before the first `before` and returns the problem, empty when the package
  // verifies. The signature file is the package's last entry, so that entry is made again from the
  // edited text and the two stay in step.
  const auto with = [](TokenPlacement placement, std::string_view before, const std::string& added) {
    SignedPackage package = published_package(files(), test_signer(), placement);
    // An empty `added` skips the search. A `before` that is not in the text would make insert
    // throw std::out_of_range, so a mistyped marker cannot pass unnoticed.
    if (!added.empty()) package.signature.insert(package.signature.find(before), added);
    package.files.back() = package_file(std::string(ps::kSignatureFile), package.signature);
    return verify(package).problem;
  };
  struct Case {
    const char* name;
    TokenPlacement placement;
    std::string_view before;  // where `added` goes
    std::string added;
    std::string problem;
  };
  // Inserting before a closing tag makes the addition that element's last child: before
  // </xades:HashDataInfo> it lies inside, before </xades:SignatureTimeStamp> beside. Two tokens
  // give the same problem wherever they lie, so they are counted over both places together. The
  // "none" case adds a whole Object whose HashDataInfo is empty.
  const std::vector<Case> cases{
      {"inside", TokenPlacement::inside_hash_data_info, "", "", ""},
      {"beside", TokenPlacement::beside_hash_data_info, "", "", ""},
      {"in both places", TokenPlacement::inside_hash_data_info, "</xades:SignatureTimeStamp>", token_element,
       "the SignatureTimeStamp element has more than one EncapsulatedTimeStamp"},
      {"two inside", TokenPlacement::inside_hash_data_info, "</xades:HashDataInfo>", token_element,
       "the SignatureTimeStamp element has more than one EncapsulatedTimeStamp"},
      {"two beside", TokenPlacement::beside_hash_data_info, "</xades:SignatureTimeStamp>", token_element,
       "the SignatureTimeStamp element has more than one EncapsulatedTimeStamp"},
      {"none", TokenPlacement::none, "</Signature>",
       "<Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.1.1#\">"
       "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp>"
       "<xades:HashDataInfo uri=\"#PackageSignatureValue\"/></xades:SignatureTimeStamp>"
       "</xades:UnsignedSignatureProperties></xades:UnsignedProperties></xades:QualifyingProperties></Object>",
       "the SignatureTimeStamp element has no EncapsulatedTimeStamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.placement, c.before, c.added), c.problem);
  }
}

TEST(PublishedForm, TheTokenInsideHashDataInfoIsChecked) {
  // A token over another signature value, where published packages put it.
  SignedPackage package = published_package(files(), test_signer());
  // The same files signed by another signer give another signature value, with a token that is
  // well formed but belongs to that value.
  const SignedPackage other = published_package(files(), other_signer());
  // The length runs from the opening tag up to, but not including, the closing tag, which
  // therefore stays in place when the stretch is replaced.
  const auto token = [](const std::string& text) {
    const std::size_t start = text.find("<xades:EncapsulatedTimeStamp>");
    return std::pair(start, text.find("</xades:EncapsulatedTimeStamp>") - start);
  };
  const auto [start, length] = token(package.signature);
  // Measured separately, as the two tokens need not be equally long.
  const auto [other_start, other_length] = token(other.signature);
  package.signature.replace(start, length, other.signature.substr(other_start, other_length));
  EXPECT_EQ(verify(package).problem, "the timestamp is not over this signature");
}

// --- names as URIs ----------------------------------------------------------

TEST(ListedNames, AreMatchedToEntriesDecodedAndOurSignerEncodesThem) {
  // The hand-made list, with other tools' encodings beside the entries.
  EXPECT_TRUE(verify(published_package(files(), test_signer())).valid());

  std::vector<es::PackageEntry> entries;
  for (const PublishedFile& file : files())
    if (file.path != es::kMimetypePath) entries.push_back({file.path, file.bytes});
  // The same paths and bytes now go through the extension signer, so both ways of writing the
  // names are verified against one set of entries.
  const SignedPackage ours = sign_package(signing_key(test_signer()), {}, entries);
  const ps::SignatureReport report = verify(ours);
  EXPECT_TRUE(report.valid()) << report.problem;
  // Verifying alone would not show how a name was written, since it is decoded first; the text is
  // therefore compared too. "@", space, "+" and parentheses are escaped, "é" becomes its two UTF-8
  // bytes "%C3%A9", and "/", "." and "-" stay as they are.
  for (const std::string_view uri :
       {"server/node_modules/%40nodelib/fs.scandir/LICENSE", "assets/my%20icon.svg", "js/caf%C3%A9.js",
        "js/r%C3%A9sum%C3%A9.js", "lib/a%2Bb%281%29.js", "CSXS/manifest.xml"})
    EXPECT_THAT(ours.signature, HasSubstr(fmt::format("<Reference URI=\"{}\">", uri)));
}

}  // namespace
}  // namespace foldmix::testing
