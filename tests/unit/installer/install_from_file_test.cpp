// Installing a package from disk: the version comes from the package's own
// manifest, and a package that is not this extension changes nothing.

#include "installer/install_lock.hpp"
#include "installer/install.hpp"
#include "installer/manifest.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/crafted_zip.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds packages on the spot, installs them into a sandbox home and compares whole file trees
// before and after, so a refusal can be shown to change nothing there. This function writes the
// manifest whose bundle id and version decide what an install does; it escapes nothing, so a
// caller passes text that is already valid in XML. The fixture packs manifests into archives,
// replaces the system tools with fakes and collects the logged errors. The last tests give
// manifest text straight to read_bundle_identity, without an archive.
std::string manifest(std::string_view id, std::string_view version) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<ExtensionManifest Version="7.0" ExtensionBundleId="{}" ExtensionBundleVersion="{}" ExtensionBundleName="Foldmix">
  <ExtensionList><Extension Id="{}.panel" Version="{}"/></ExtensionList>
</ExtensionManifest>
)",
                     id, version, id, version);
}

// Spelled out instead of taken from the installer, so a changed id there fails these tests.
const std::string kOurId = "com.foldmix.illustrator.cep";

class InstallFromFileTest : public ::testing::Test {
 protected:
  // The fake "defaults" has to be in place before an install runs it. Taking the log drops what
  // earlier tests left in it.
  void SetUp() override {
    tools_.add("defaults");
    testing::captured_log().take();
  }

  // A package written by Python's zipfile from (name, data) entries.
  fs::path package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    json list = json::array();
    // Each inner brace is a pair that starts with a string, so the JSON library makes an object of
    // them and not an array of arrays.
    for (const auto& [entry, data] : entries) list.push_back({{"name", entry}, {"data", data}, {"method", "deflate"}});
    const fs::path zip = work_.path() / name;
    auto made = testing::craft_zip({{"writer", "zipfile"}, {"entries", list}}, zip);
    // EXPECT and not ASSERT, because the function returns a value. After a failed build the caller
    // still gets the path, and its own check fails next.
    EXPECT_TRUE(made && made->success()) << "could not build " << name;
    return zip;
  }

  fs::path good_package(const std::string& version, const std::string& page = "<p>panel</p>") {
    // The version is part of the file name, so packages of two versions can lie side by side.
    return package("foldmix-" + version + ".zxp",
                   {{"CSXS/manifest.xml", manifest(kOurId, version)}, {"index.html", page}});
  }

  fs::path cep() const { return home_.path() / "Library/Application Support/Adobe/CEP"; }
  fs::path plugin() const { return cep() / "extensions" / kOurId; }

  // Reading takes the records out of the log, so a second call reports only what was logged in
  // between. The tests with a loop rely on this to match an error to its own case.
  std::vector<std::string> installer_errors() {
    std::vector<std::string> out;
    for (auto& record : testing::captured_log().take())
      if (record.target == logging::targets::installer && record.level == logging::Level::Error)
        out.push_back(record.message);
    return out;
  }

  // Packages are built here and not in the sandbox home, so making one after a snapshot of the
  // home does not disturb the comparison.
  testing::TempDir work_;
  // The sandbox's places, whose tools are the fakes.
  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::SandboxHome home_;
  testing::FakeTools tools_;
};

TEST_F(InstallFromFileTest, RecordsTheManifestVersionAndReplacesTheInstalledExtensionWhole) {
  // js/old.js is in the first package only. Were the second one unpacked over the first, it would
  // still be there afterwards.
  const fs::path first = package("first.zxp", {{"CSXS/manifest.xml", manifest(kOurId, "1.0.0")},
                                               {"index.html", "<p>one</p>"},
                                               {"js/old.js", "gone after the update"}});
  auto installed = install_from_file(places(), first);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "1.0.0");

  // The callback holds a reference to this flag, which therefore has to outlive the install.
  bool unpacking_seen = false;
  installed = install_from_file(places(), good_package("2.0.1-beta.2", "<p>two</p>"),
                                {.unpacking = [&unpacking_seen] { unpacking_seen = true; }});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(to_json(*installed).dump(), R"({"version":"2.0.1-beta.2"})");
  EXPECT_TRUE(unpacking_seen);
  // The whole tree is compared, so a leftover js folder would fail as surely as a missing file. In
  // the last check of this test, the two items more are "extensions" and the bundle's folder
  // inside it.
  const testing::Tree expected{{".foldmix-version", "file:2.0.1-beta.2"},
                               {"CSXS", testing::kDir},
                               {"CSXS/manifest.xml", testing::file_item(manifest(kOurId, "2.0.1-beta.2"))},
                               {"index.html", "file:<p>two</p>"}};
  EXPECT_EQ(testing::tree_of(plugin()), expected);
  // Debug mode goes on with every install, as with a download.
  EXPECT_EQ(tools_.calls("defaults").size(), 10u);
  // Nothing of the install is left beside the extensions folder.
  EXPECT_EQ(testing::tree_of(cep()).size(), testing::tree_of(plugin()).size() + 2);
}

TEST_F(InstallFromFileTest, RefusesWhatIsNotThisExtensionAndChangesNothing) {
  // Something must be installed first, or "changes nothing" would say little about an existing
  // extension.
  ASSERT_TRUE(install_from_file(places(), good_package("1.0.0")));
  const testing::Tree before = testing::tree_of(home_.path());
  // The fake keeps counting from the install above, so the number is compared with this one and
  // not with zero.
  const auto defaults_before = tools_.calls("defaults").size();
  testing::captured_log().take();

  const fs::path folder = work_.path() / "folder.zxp";
  fs::create_directory(folder);
  const fs::path fifo = work_.path() / "fifo.zxp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path not_zip = work_.path() / "not-zip.zxp";
  std::ofstream(not_zip) << "this is not a ZIP archive";
  const fs::path link = work_.path() / "link.zxp";
  // The link leads to a good and newer package, so being a link is the one reason left to refuse
  // it.
  fs::create_symlink(good_package("2.0.0"), link);

  struct Case {
    std::string name;
    fs::path package;
    std::string error_start;
  };
  const std::string refused = "The package {} is not the Foldmix Plugin: ";
  // An error that starts with "Failed" is the full start of the message; the others follow the
  // common prefix. In the version case the XML entity is decoded, so the version checked is "1.0 &
  // more".
  const std::vector<Case> cases{
      {"another bundle",
       package("other.zxp", {{"CSXS/manifest.xml", manifest("com.example.other", "9.0.0")}}),
       R"(its manifest names the bundle "com.example.other", not "com.foldmix.illustrator.cep")"},
      {"no manifest", package("bare.zxp", {{"index.html", "<p>?</p>"}}), "it has no CSXS/manifest.xml"},
      {"a manifest that is no XML", package("broken.zxp", {{"CSXS/manifest.xml", "<ExtensionManifest"}}),
       "its manifest cannot be used: it is not well-formed XML"},
      {"a version that is no version number",
       package("odd.zxp", {{"CSXS/manifest.xml", manifest(kOurId, "1.0 &amp; more")}}),
       "its manifest's ExtensionBundleVersion is no version number"},
      {"a file that is no ZIP", not_zip, "Failed to read ZXP archive: "},
      {"a folder", folder, "Failed to open ZXP file " + folder.string() + ": not a regular file"},
      {"a FIFO, never waited on", fifo, "Failed to open ZXP file " + fifo.string() + ": not a regular file"},
      {"a missing file", work_.path() / "missing.zxp",
       "Failed to open ZXP file " + (work_.path() / "missing.zxp").string() + ": No such file or directory"},
      {"a symbolic link", link, "Failed to open ZXP file " + link.string() + ": a symbolic link, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_from_file(places(), c.package);
    ASSERT_FALSE(installed);
    // For "no manifest" this gives "The package", the path, "is not the Foldmix Plugin: " and then
    // "it has no CSXS/manifest.xml". fmt::runtime is needed because the format string is no
    // compile-time constant.
    const std::string expected_start = c.error_start.starts_with("Failed")
                                           ? c.error_start
                                           : fmt::format(fmt::runtime(refused), c.package.string()) + c.error_start;
    EXPECT_THAT(installed.error(), StartsWith(expected_start));
    EXPECT_THAT(installer_errors(), Contains(installed.error()));
    // Compared within the loop, so a change is blamed on the package that made it.
    EXPECT_EQ(testing::tree_of(home_.path()), before);
  }
  EXPECT_EQ(tools_.calls("defaults").size(), defaults_before);
}

// A package older than the installed version is refused unless the user
// allows it; versions that cannot be put in order are not held back.
TEST_F(InstallFromFileTest, AnOlderVersionReplacesTheInstalledOneOnlyWhenAllowed) {
  struct Case {
    std::string installed;
    std::string package;
    OlderVersion older;
    bool taken;
  };
  // By the rules of semantic versioning 2.0.0-beta.1 comes before 2.0.0, and build data such as
  // "+build.7" does not count in the order. "1.2" lacks a third number and cannot be ordered, so
  // 1.0.0 is taken even under refuse.
  const std::vector<Case> cases{
      {"2.0.0", "1.9.9", OlderVersion::refuse, false},
      {"2.0.0", "2.0.0-beta.1", OlderVersion::refuse, false},
      {"2.0.0", "1.9.9", OlderVersion::allow, true},
      {"2.0.0", "2.0.0", OlderVersion::refuse, true},
      {"2.0.0", "2.0.0+build.7", OlderVersion::refuse, true},
      {"2.0.0-beta.1", "2.0.0", OlderVersion::refuse, true},
      {"1.2", "1.0.0", OlderVersion::refuse, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed + " then " + c.package);
    // Allowing older versions here keeps this preparation from being the step that is refused. The
    // snapshot follows it, so it holds the version the second install meets.
    ASSERT_TRUE(install_from_file(places(), good_package(c.installed), {}, {}, OlderVersion::allow));
    const testing::Tree before = testing::tree_of(home_.path());
    testing::captured_log().take();
    auto installed = install_from_file(places(), good_package(c.package), {}, {}, c.older);
    if (c.taken) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(testing::file_text(plugin() / ".foldmix-version"), c.package);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), fmt::format("The package holds version {}, older than the installed {}; use "
                                               "--allow-older to install it anyway",
                                               c.package, c.installed));
      EXPECT_THAT(installer_errors(), Contains(installed.error()));
      EXPECT_EQ(testing::tree_of(home_.path()), before);
    }
    // The next case starts with nothing installed.
    ASSERT_TRUE(uninstall_plugin(places()));
  }
}

TEST_F(InstallFromFileTest, WaitsForNoOtherInstall) {
  // The variable keeps the lock for the rest of the test. It counts against a second attempt from
  // the same process too, which is what lets one test play both sides.
  auto held = take_install_lock(places());
  ASSERT_TRUE(held) << held.error();
  auto installed = install_from_file(places(), good_package("1.0.0"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kInstallInProgress);
  EXPECT_FALSE(fs::exists(plugin()));
}

TEST(BundleIdentityTest, ReadsTheRootAttributesOfAManifest) {
  // The manifest also has Version="7.0" on its root and an inner Extension whose Id ends in
  // ".panel", so reading the wrong attribute or element would show here.
  auto identity = read_bundle_identity(manifest(kOurId, "1.2.3"));
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->id, kOurId);
  EXPECT_EQ(identity->version, "1.2.3");
  // Attribute order and quoting are the writer's choice.
  identity = read_bundle_identity("<ExtensionManifest ExtensionBundleVersion='4.5' ExtensionBundleId='x.y'/>");
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->id, "x.y");
  EXPECT_EQ(identity->version, "4.5");
}

TEST(BundleIdentityTest, RefusesManifestsItCannotTrust) {
  // Expanded, "&b;" would be eight times "1.0", 24 characters of digits and dots that could pass
  // for a version number. The refusal therefore shows that nothing was expanded.
  const std::string billion_laughs =
      R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "1.0"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
      R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="&b;"/>)";
  // "&#10;" becomes a line break once the attribute is decoded, so the version is checked after
  // decoding; otherwise its second half could pose as a log line of its own. The 65 digits are one
  // too many.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "its manifest cannot be used: it is not well-formed XML"},
      {"<ExtensionManifest ExtensionBundleId=\"a\"", "its manifest cannot be used: it is not well-formed XML"},
      {"<Other ExtensionBundleId=\"a\" ExtensionBundleVersion=\"1\"/>",
       "its manifest cannot be used: its root element is not ExtensionManifest"},
      {"<ExtensionManifest ExtensionBundleVersion=\"1\"/>", "its manifest names no ExtensionBundleId"},
      {"<ExtensionManifest ExtensionBundleId=\"a\"/>", "its manifest names no ExtensionBundleVersion"},
      {"<ExtensionManifest ExtensionBundleId=\"a\" ExtensionBundleVersion=\"\"/>", "no version number"},
      {"<ExtensionManifest ExtensionBundleId=\"a\" ExtensionBundleVersion=\"1.0&#10;[ERROR] x\"/>", "no version number"},
      {"<ExtensionManifest ExtensionBundleId=\"a\" ExtensionBundleVersion=\"" + std::string(65, '1') + "\"/>",
       "no version number"},
      // The entities of a DOCTYPE are never expanded: the version stays "&b;", which is no version.
      {billion_laughs, "no version number"},
  };
  for (const auto& [xml, error] : cases) {
    SCOPED_TRACE(xml);
    auto identity = read_bundle_identity(xml);
    ASSERT_FALSE(identity);
    EXPECT_THAT(identity.error(), HasSubstr(error));
  }
}

}  // namespace
}  // namespace foldmix::installer
