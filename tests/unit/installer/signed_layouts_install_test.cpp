// Installing signed packages in the two layouts there are: the published
// form laid out by hand (the timestamp inside HashDataInfo, names as
// percent-encoded URIs) and the extension signer's. A build that pins the
// signer installs both, and neither with one byte changed.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "extension-signer/signature_file.hpp"
#include "installer/install.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/crafted_zip.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/published_signature.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
namespace es = extension_signer;
using ::testing::Contains;
using ::testing::StartsWith;
using testing::PublishedFile;

// Both layouts sign the same kind of file list, and the fixture zips those files together with the
// signature text and hands the zip to install_from_file with the test signer pinned. The one
// parameterised test first installs a 1.0.0 package and takes a picture of the plugin folder. It
// then offers 2.0.0 packages that were altered between signing and zipping, and checks both the
// exact refusal and that the folder still equals the picture. Signing therefore has to come before
// the change, and the change before write_package.
std::vector<PublishedFile> files(const std::string& version) {
  return testing::published_extension_files(testing::extension_manifest({.version = version}));
}

std::string published_layout(const std::vector<PublishedFile>& files) {
  return testing::published_signature_file(files, testing::test_signer());
}

// The options hold a pointer to the local authority, which has to live until make_signature_file
// returns. A failure to sign is recorded by the EXPECT and yields an empty signature, so the
// caller carries on and fails at its own checks.
std::string signer_layout(const std::vector<PublishedFile>& files) {
  std::vector<es::PackageEntry> entries;
  for (const PublishedFile& file : files) entries.push_back({file.path, file.bytes});
  const es::TimestampAuthority authority = testing::timestamp_authority();
  auto text = es::make_signature_file(entries, testing::signing_key(testing::test_signer()),
                                      {.timestamp_authority = &authority, .pretty_printed = true});
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// The name becomes the suffix of the test's name, and GoogleTest takes just letters, digits and
// underscores there.
struct Layout {
  const char* name;
  std::string (*signature_file)(const std::vector<PublishedFile>&);
};

// What is done to the package after it was signed.
struct Change {
  const char* name;
  std::function<void(std::vector<PublishedFile>&, std::string& signature)> change;
  std::string problem;  // after "has a signature that does not hold: "
};

// The byte differs afterwards whatever it was: 'A' turns into 'B', anything else into 'A'. Both
// are Base64 letters, so the text still decodes and the refusal comes from the value, not from its
// form. The index must lie inside the text.
void flip(std::string& text, std::size_t at) { text[at] = text[at] == 'A' ? 'B' : 'A'; }

class SignedLayoutsInstallTest : public ::testing::TestWithParam<Layout> {
 protected:
  // The captured log outlives a single test, so it is emptied here; otherwise the messages read
  // later could stem from an earlier one.
  void SetUp() override {
    tools_.add("defaults");
    testing::captured_log().take();
  }

  // Packs the files as they are now, which need not be what was signed. The signature goes in as
  // one more entry after them. The path is returned even if the zip could not be built; the EXPECT
  // has then already failed the test.
  fs::path write_package(const std::string& name, const std::vector<PublishedFile>& files,
                         const std::string& signature) {
    nlohmann::json list = nlohmann::json::array();
    for (const PublishedFile& file : files) list.push_back({{"name", file.path}, {"data", file.bytes}});
    list.push_back({{"name", std::string(package_signature::kSignatureFile)}, {"data", signature}});
    const fs::path zip = work_.path() / name;
    auto written = testing::craft_zip({{"writer", "raw"}, {"entries", list}}, zip);
    EXPECT_TRUE(written && written->success()) << "could not build " << name;
    return zip;
  }

  // The pin is read back from a package signed with the same test signer that both layouts use, so
  // it follows the key if that changes. Being static, it is worked out once per process.
  static PackagePins signer_pins() {
    static const std::string pin =
        testing::verify(testing::sign_package(testing::signing_key(testing::test_signer()))).key_fingerprint;
    return {.signers = pin};
  }

  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::TempDir work_;
  testing::SandboxHome home_;
  testing::FakeTools tools_;
};

TEST_P(SignedLayoutsInstallTest, InstallsWhatItsSignerSignedAndNotOneByteElse) {
  const std::vector<PublishedFile> good = files("1.0.0");
  const fs::path package = write_package("good.zxp", good, GetParam().signature_file(good));
  auto installed = install_from_file(places(), package, {}, signer_pins());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "1.0.0");
  for (const PublishedFile& file : good) EXPECT_EQ(testing::file_text(home_.plugin_dir() / file.path), file.bytes);
  std::vector<std::string> info;
  for (const auto& record : testing::captured_log().take())
    if (record.target == logging::targets::installer) info.push_back(record.message);
  EXPECT_THAT(info,
              Contains(StartsWith("The package's own signature holds: signed by O = Foldmix Tests, CN = Foldmix Test Signer")));
  // Taken after the good install: every refusal below has to leave exactly this behind.
  const testing::Tree before = testing::tree_of(home_.plugin_dir());

  // The indexes rely on the order of published_extension_files: 2 is index.html, 3 the LICENSE
  // whose name needs encoding. XOR with 1 alters a single bit and keeps the length. The
  // signature's marker is 24 characters long, so find + 40 lands 16 characters past its closing
  // bracket, within the value.
  const std::vector<Change> changes{
      {"a byte of a file", [](auto& files, std::string&) { files[2].bytes[0] ^= 1; },
       "the file index.html does not match its signature"},
      {"a byte of a file with an encoded name", [](auto& files, std::string&) { files[3].bytes[0] ^= 1; },
       "the file server/node_modules/@nodelib/fs.scandir/LICENSE does not match its signature"},
      {"a byte of the signature value",
       [](auto&, std::string& signature) { flip(signature, signature.find("\"PackageSignatureValue\">") + 40); },
       "the signature value does not match the signed information and the signer's key"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Made anew in each round so that changes do not add up. The version differs from the
    // installed 1.0.0, so even a partly written update would show in the tree.
    std::vector<PublishedFile> changed = files("2.0.0");
    std::string signature = GetParam().signature_file(changed);
    change.change(changed, signature);
    const fs::path refused = write_package("changed.zxp", changed, signature);
    const auto result = install_from_file(places(), refused, {}, signer_pins());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("The package {} has a signature that does not hold: {}", refused.string(),
                                          change.problem));
    EXPECT_EQ(testing::tree_of(home_.plugin_dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SignedLayoutsInstallTest,
                         ::testing::Values(Layout{"Published", published_layout}, Layout{"Signer", signer_layout}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace foldmix::installer
