// A package replaces the installed extension only when its signatures hold:
// its own signature wherever it has one, and in a pinned build a detached
// minisign signature by a pinned key or its own signature by a pinned
// signer. Packages come from the version service, from a file and from a
// kept version; every refusal leaves the installed extension byte for byte.

#include "extension-signer/package_entries.hpp"
#include "extension-signer/signature_file.hpp"
#include "installer/file_list.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "installer/restore.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/crafted_zip.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/https_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/sandbox_home.hpp"
#include "support/signed_packages.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
namespace es = extension_signer;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Shared by every manifest built here, so the packages differ in version, page, signature and
// extra entries, not in identity.
const std::string kOurId = "com.foldmix.illustrator.cep";

// Two entries, of which the page can vary on its own: extension("2.0.0") and extension("2.0.0",
// "<p>signed</p>") have the same manifest and different bytes, which is what the tests of a
// mismatched signature need.
std::vector<es::PackageEntry> extension(const std::string& version, const std::string& page = "<p>panel</p>") {
  const std::string manifest =
      testing::extension_manifest({.bundle_id = kOurId, .version = version, .inside = "<ExtensionList/>"});
  return {{"CSXS/manifest.xml", manifest}, {"index.html", page}};
}

// How a package is made.
struct Made {
  // With a signer, the signature is made over these and the mimetype file, even when `shipped`
  // puts other bytes into the ZIP.
  std::vector<es::PackageEntry> files;
  // Who signs it with the package's own signature; nobody when null.
  const testing::TestIdentity* signer = nullptr;
  // What the ZIP holds instead of `files`, under that signature.
  std::optional<std::vector<es::PackageEntry>> shipped;
  // Raw entries the ZIP holds besides (make_crafted.py's form), unsigned.
  json unlisted = json::array();
};

// The helpers are public because the refusal table builds its packages through a PackageTrustTest
// reference, and C++ does not let a derived test reach protected members that way. Keys are made
// once for the suite; each test has its own home, tools, server and package folder.
class PackageTrustTest : public ::testing::Test {
 public:
  // The signer pin is not written out by hand: a package is signed with the test signer and the
  // fingerprint is read from the verification report, so the pin has the same form as the value it
  // is compared with.
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir();
    vendor_ = new testing::MinisignKeyPair(testing::make_minisign_key(keys_->path(), "vendor"));
    stranger_ = new testing::MinisignKeyPair(testing::make_minisign_key(keys_->path(), "stranger"));
    const auto report = testing::verify(testing::sign_package(testing::signing_key(testing::test_signer())));
    signer_pin_ = new std::string(report.key_fingerprint);
  }
  static void TearDownTestSuite() {
    // Released in the reverse of the order they were made, so the folder the keys were made in
    // goes last.
    delete signer_pin_;
    delete stranger_;
    delete vendor_;
    delete keys_;
  }

  void SetUp() override {
    // The log is shared by the whole process; taking it here drops what an earlier test left
    // behind.
    testing::captured_log().take();
    tools_.add("defaults");
    // The answer is read from offer_ at the time of the request, so a test can change the offer
    // with serve() while the server is running.
    server_.server().Get("/api/v2/config/", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(offer_, "application/json");
    });
    server_.server().Get(R"(/packages/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      // Requests are answered on the server's own thread while the test may be adding packages to
      // the same map.
      const std::lock_guard lock(served_mutex_);
      const auto found = served_.find(request.matches[1].str());
      if (found == served_.end()) {
        // This is also the answer for the .minisig of a package that has none, which is how a
        // missing detached signature looks from the service.
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    server_.start();
  }

  // Each of these two pins one kind of proof and leaves the other empty, so a refusal can be put
  // down to that one kind.
  PackagePins minisign_pins() const { return {.minisign_keys = vendor_->setting()}; }
  PackagePins signer_pins() const { return {.signers = *signer_pin_}; }

  // Writes the package NAME: a mimetype file first when it is signed, then
  // its files, then its signature file.
  fs::path write_package(const std::string& name, const Made& made) {
    // A .minisig left by an earlier package of the same name is not touched here. Reusing a name
    // in a minisign build therefore means signing again after writing, as the tests do with
    // good.zxp.
    std::vector<es::PackageEntry> entries;
    std::optional<std::string> signature;
    if (made.signer) {
      entries.push_back({std::string(es::kMimetypePath), std::string(es::kPackageMimetype)});
      // Copied after the mimetype entry went in, so the signature covers that file as well as the
      // ones in `made.files`.
      auto signed_files = entries;
      signed_files.insert(signed_files.end(), made.files.begin(), made.files.end());
      auto text = es::make_signature_file(signed_files, testing::signing_key(*made.signer), {});
      // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
      // function that returns one. After a failure the signature is empty and the test goes on,
      // already marked as failed.
      EXPECT_TRUE(text) << text.error();
      signature = text.value_or("");
    }
    // The signature is already made from `files` at this point. Putting in `shipped` instead is
    // what yields a package whose contents differ from what was signed.
    const auto& shipped = made.shipped ? *made.shipped : made.files;
    entries.insert(entries.end(), shipped.begin(), shipped.end());
    if (signature) entries.push_back({std::string(package_signature::kSignatureFile), *signature});
    json list = json::array();
    for (const auto& entry : entries) list.push_back({{"name", entry.path}, {"data", entry.bytes}});
    // Added after signing, so the signature's list has no knowledge of these entries.
    for (const auto& entry : made.unlisted) list.push_back(entry);
    const fs::path zip = work_.path() / name;
    auto written = testing::craft_zip({{"writer", "raw"}, {"entries", list}}, zip);
    EXPECT_TRUE(written && written->success()) << "could not build " << name;
    return zip;
  }

  // Offers the package file at the service, with its .minisig when there is one.
  std::string serve(const fs::path& package, const std::string& version) {
    // Returns the URL because a refusal names a served package by its URL, where one installed
    // from a file is named by its path.
    const std::string name = package.filename().string();
    {
      const std::lock_guard lock(served_mutex_);
      // The bytes are copied now; changing the file afterwards does not change what the service
      // hands out until serve() is called again.
      served_[name] = testing::file_text(package);
      const fs::path signature = package.string() + ".minisig";
      if (fs::exists(signature)) served_[name + ".minisig"] = testing::file_text(signature);
    }
    const std::string url = server_.url("/packages/" + name);
    // One offer at a time: each call replaces the previous one, while packages served earlier
    // remain available under their own names.
    offer_ = json{{"code", 200}, {"msg", "ok"}, {"data", {{"version", version}, {"zxp", url}}}}.dump();
    return url;
  }

  // The test CA's file is passed along because the server's certificate is issued by that CA,
  // which no system store knows.
  Result<InstallResult> install_served(const PackagePins& pins) {
    return install_latest(places(), server_.origin(), {.extra_ca_file = ca_.cert_file()}, {}, kMaxPackageBytes, pins);
  }

  // What an install may change: the extension and the kept versions.
  testing::Tree state() const {
    // Kept versions go into the same map under "kept/", so one comparison covers both places and a
    // kept file cannot collide with an extension file of the same path.
    testing::Tree tree = testing::tree_of(home_.plugin_dir());
    const fs::path kept = home_.path() / "Library/Application Support/FoldmixPluginInstaller/Versions";
    // The folder need not exist yet, as before a first install.
    if (fs::exists(kept))
      for (auto& [path, item] : testing::tree_of(kept)) tree["kept/" + path] = item;
    return tree;
  }

  // Empties the log, including records of other levels and targets. To check several lines of one
  // install, call this once and hold on to the result; a second call would find only what was
  // logged since.
  std::vector<std::string> installer_lines(logging::Level level) {
    std::vector<std::string> out;
    for (auto& record : testing::captured_log().take())
      if (record.target == logging::targets::installer && record.level == level) out.push_back(record.message);
    return out;
  }

  static inline testing::TempDir* keys_ = nullptr;
  static inline testing::MinisignKeyPair* vendor_ = nullptr;
  static inline testing::MinisignKeyPair* stranger_ = nullptr;
  static inline std::string* signer_pin_ = nullptr;

  // Declared before ca_, which is built from its path, and ca_ before server_, which is given a
  // certificate by it. Members are initialised in the order of declaration, so these three must
  // stay in this order.
  testing::TempDir work_;
  // The sandbox's places, whose tools are the fakes.
  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::SandboxHome home_;
  testing::FakeTools tools_;
  testing::TestCa ca_{work_.path(), "vendor-ca"};
  // The certificate carries both the host name and the loopback address, so it fits a URL written
  // either way.
  testing::TestServer server_{ca_.issue("vendor", "DNS:localhost,IP:127.0.0.1")};
  std::mutex served_mutex_;
  // Keyed by what follows /packages/ in the URL, with a detached signature under its package's
  // name plus ".minisig".
  std::map<std::string, std::string> served_;
  std::string offer_;
};

// One package a pinned build must refuse: how it is made, and the start of
// what the refusal says after the package's name.
struct Refused {
  std::string label;
  // A function and not a finished path, because the package has to be written into the running
  // test's folder, and only when its turn comes.
  std::function<fs::path(PackageTrustTest&)> make;
  // Only the beginning, since some refusals go on with a value that depends on the keys, as after
  // "Its signer's key ".
  std::string reason;
};

// For each kind of pin, a good 1.0.0 is installed, then each bad package is tried from a file and
// from the service with the installed state compared after both. A good 1.0.1 at the end shows
// that the refusals came from the signatures and not from a build or service that takes nothing.
TEST_F(PackageTrustTest, APinnedBuildRefusesWhatNoPinnedKeySignedFromTheServiceAndFromAFile) {
  const auto vendor = vendor_;
  const auto stranger = stranger_;
  const std::vector<std::pair<PackagePins, std::vector<Refused>>> builds = {
      {minisign_pins(),
       {
           {"unsigned", [](PackageTrustTest& t) { return t.write_package("unsigned.zxp", {extension("2.0.0")}); },
            "No detached signature came with it"},
           {"by another key",
            [stranger](PackageTrustTest& t) {
              const fs::path zxp = t.write_package("stranger.zxp", {extension("2.0.0")});
              stranger->sign(zxp);
              return zxp;
            },
            "The package was signed with another key"},
           {"over other bytes",
            [vendor](PackageTrustTest& t) {
              const fs::path zxp = t.write_package("other-bytes.zxp", {extension("2.0.0")});
              // The vendor's real key signs one package, and the result is put beside another that
              // differs in its page. The key is therefore the pinned one and only the bytes
              // disagree, which gives a different refusal from a signature by a stranger's key.
              vendor->sign(t.write_package("signed-bytes.zxp", {extension("2.0.0", "<p>signed</p>")}),
                           zxp.string() + ".minisig");
              return zxp;
            },
            "The package's signature does not match: the package may be damaged or not from the vendor"},
       }},
      {signer_pins(),
       {
           {"unsigned", [](PackageTrustTest& t) { return t.write_package("unsigned.zxp", {extension("2.0.0")}); },
            "It carries no signature of its own"},
           {"by another signer",
            [](PackageTrustTest& t) {
              // This signature does match the package's contents; what fails is that its signer is
              // not the pinned one.
              return t.write_package("other-signer.zxp", {extension("2.0.0"), &testing::other_signer()});
            },
            "Its signer's key "},
       }},
  };
  for (const auto& [pins, refused] : builds) {
    // A good package installed first, as the one to keep.
    const fs::path good = write_package("good.zxp", {extension("1.0.0"), &testing::test_signer()});
    // The package now has both the test signer's own signature and the vendor's detached one, so
    // the same recipe is accepted under either kind of pin.
    vendor_->sign(good);
    ASSERT_TRUE(install_from_file(places(), good, {}, pins));
    const auto before = state();
    for (const auto& [label, make, reason] : refused) {
      SCOPED_TRACE(label);
      const fs::path package = make(*this);
      const auto from_file = install_from_file(places(), package, {}, pins);
      ASSERT_FALSE(from_file);
      EXPECT_THAT(from_file.error(),
                  StartsWith(fmt::format("The package {} is not signed by the vendor. {}", package.string(), reason)));
      EXPECT_EQ(state(), before);

      const std::string url = serve(package, "2.0.0");
      const auto from_service = install_served(pins);
      ASSERT_FALSE(from_service);
      EXPECT_THAT(from_service.error(),
                  StartsWith(fmt::format("The package {} is not signed by the vendor. {}", url, reason)));
      // A refusal from the service has to reach the log as an error too, with the same text the
      // caller gets.
      EXPECT_THAT(installer_lines(logging::Level::Error), Contains(from_service.error()));
      EXPECT_EQ(state(), before);
    }
    // The same build takes what a pinned key signed, from the service too.
    const fs::path newer = write_package("newer.zxp", {extension("1.0.1"), &testing::test_signer()});
    vendor_->sign(newer);
    serve(newer, "1.0.1");
    EXPECT_TRUE(install_served(pins));
    // Takes the extension away so that the next build begins with an install of its own.
    ASSERT_TRUE(uninstall_plugin(places()));
  }
}

TEST_F(PackageTrustTest, APackagesOwnSignatureMustHoldInAnyBuild) {
  // Signed with the default page "<p>panel</p>" but shipped with "<p>changed</p>". The manifest is
  // the same in both, so index.html is the file the refusal has to name.
  const Made altered{extension("2.0.0"), &testing::test_signer(), extension("2.0.0", "<p>changed</p>")};
  for (const PackagePins& pins : {PackagePins{}, minisign_pins(), signer_pins()}) {
    const fs::path good = write_package("good.zxp", {extension("1.0.0"), &testing::test_signer()});
    vendor_->sign(good);
    ASSERT_TRUE(install_from_file(places(), good, {}, pins));
    const auto before = state();
    // Even a detached signature by the vendor's key does not make up for it.
    const fs::path package = write_package("altered.zxp", altered);
    // Made over the altered ZIP as it stands, so the detached signature matches. In the minisign
    // build the refusal can then come only from the package's own signature.
    vendor_->sign(package);
    const auto installed = install_from_file(places(), package, {}, pins);
    ASSERT_FALSE(installed);
    // Compared in full, and the same for all three builds: the complaint is that the signature
    // does not hold, not that the vendor did not sign.
    EXPECT_EQ(installed.error(), fmt::format("The package {} has a signature that does not hold: the file index.html "
                                             "does not match its signature",
                                             package.string()));
    EXPECT_EQ(state(), before);
    ASSERT_TRUE(uninstall_plugin(places()));
  }
}

TEST_F(PackageTrustTest, AnUnpinnedBuildInstallsAnUnsignedPackageAndSaysSo) {
  testing::captured_log().take();
  const fs::path unsigned_package = write_package("unsigned.zxp", {extension("1.0.0")});
  ASSERT_TRUE(install_from_file(places(), unsigned_package, {}, PackagePins{}));
  EXPECT_THAT(installer_lines(logging::Level::Info),
              Contains("The package is not signed, and this build pins no vendor key: it is installed unsigned"));

  const fs::path signed_package = write_package("signed.zxp", {extension("1.1.0"), &testing::test_signer()});
  ASSERT_TRUE(install_from_file(places(), signed_package, {}, PackagePins{}));
  // Held in a variable because two lines are checked and reading them empties the log. The lines
  // of the unsigned install were already taken by the check above, so these belong to the signed
  // one.
  const auto lines = installer_lines(logging::Level::Info);
  EXPECT_THAT(lines, Contains("The package's own signature holds: signed by O = Foldmix Tests, CN = Foldmix Test Signer"));
  EXPECT_THAT(lines, Contains("The package is signed with SHA-1")) << "what it was accepted with all the same";
  EXPECT_TRUE(fs::is_regular_file(home_.plugin_dir() / "META-INF/signatures.xml"))
      << "the signature stays with the extension, where the host looks for it";
}

TEST_F(PackageTrustTest, AKeptVersionIsCheckedAgainBeforeItIsPutBack) {
  for (const PackagePins& pins : {minisign_pins(), signer_pins()}) {
    // Installing the two in this order makes 2.0.0 the current version and leaves 1.0.0 as the
    // previous one, which is what a restore would put back.
    for (const std::string version : {"1.0.0", "2.0.0"}) {
      const fs::path package = write_package(version + ".zxp", {extension(version), &testing::test_signer()});
      vendor_->sign(package);
      ASSERT_TRUE(install_from_file(places(), package, {}, pins)) << version;
    }
    const auto kept = read_kept_versions(places());
    ASSERT_TRUE(kept.previous);
    // An equality, so it checks both ways: the file must be there in the minisign build and must
    // be absent in the signer build.
    EXPECT_EQ(fs::exists(kept.previous->package().string() + ".minisig"), pins.pin_minisign())
        << "kept beside its package where the build pins minisign keys";
    // What lay on disk since: another signer's package, under another key.
    const fs::path replacement = write_package("replacement.zxp", {extension("1.0.0"), &testing::other_signer()});
    fs::copy_file(replacement, kept.previous->package(), fs::copy_options::overwrite_existing);
    stranger_->sign(kept.previous->package());
    // Taken after the replacement, because the state includes the kept versions; taken earlier, it
    // would differ by the test's own change.
    const auto before = state();

    const auto restored = restore_previous_version(places(), pins);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error(),
                StartsWith(fmt::format("The package {} is not signed by the vendor. ", kept.previous->package().string())));
    EXPECT_EQ(state(), before);
    // The version marker still names the version that was current, so the restore did not get as
    // far as changing it.
    EXPECT_EQ(testing::file_text(home_.plugin_dir() / ".foldmix-version"), "2.0.0");
    ASSERT_TRUE(uninstall_plugin(places()));
  }
}

// The signature's list against the package's entries, before anything is
// unpacked: nothing of a refused package is written (its unpacking never
// begins), and verify judges its entries by the same rule.
TEST_F(PackageTrustTest, EntriesTheSignatureDoesNotListAreRefusedBeforeAnythingIsUnpacked) {
  struct Case {
    std::string name;
    json unlisted;
    std::string problem;
  };
  // The first entry declares 3 << 30 = 3221225472 bytes but carries a single byte of data, so the
  // case costs no space. The last is a folder named exactly like a listed file: CSXS/manifest.xml
  // is listed, but nothing listed lies under CSXS/manifest.xml/.
  const std::vector<Case> cases{
      {"a file of 3 GiB",
       json::array({{{"name", "big.bin"}, {"data", "x"}, {"method", "deflate"}, {"size", std::uint64_t{3} << 30}}}),
       "the file big.bin is not listed in the signature"},
      {"an empty folder", json::array({{{"name", "empty/"}}}), "the folder empty/ holds no file listed in the signature"},
      {"a folder of a listed file's name", json::array({{{"name", "CSXS/manifest.xml/"}}}),
       "the folder CSXS/manifest.xml/ holds no file listed in the signature"},
  };
  const fs::path good = write_package("good.zxp", {extension("1.0.0"), &testing::test_signer()});
  ASSERT_TRUE(install_from_file(places(), good, {}, PackagePins{}));
  const auto before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package =
        write_package("unlisted.zxp", {extension("2.0.0"), &testing::test_signer(), std::nullopt, c.unlisted});
    // Drops the lines of the good install and of the previous case, which would otherwise be
    // mistaken for this package being unpacked.
    testing::captured_log().take();
    const auto installed = install_from_file(places(), package, {}, PackagePins{});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              fmt::format("The package {} has a signature that does not hold: {}", package.string(), c.problem));
    const auto lines = installer_lines(logging::Level::Info);
    // Together with the unchanged state, the absence of these two lines shows that the refusal
    // came before unpacking and was not a matter of tidying up afterwards.
    EXPECT_THAT(lines, Not(Contains(StartsWith("ZXP archive contains"))));
    EXPECT_THAT(lines, Not(Contains("ZXP extraction complete")));
    EXPECT_EQ(state(), before);

    auto verified = verify_package({.file = package}, {}, std::chrono::system_clock::now());
    if (c.name.starts_with("a file of")) continue;  // hashing reads the entry's data, which is not there
    // Verification itself succeeds here and reports the bad signature in own.problem, whereas an
    // install turns the same problem into an error.
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->own.problem, c.problem);
  }
}

TEST_F(PackageTrustTest, FolderEntriesOfListedFilesAreTaken) {
  // CSXS/ is accepted for the listed CSXS/manifest.xml beneath it. META-INF/ holds the signature
  // file, and none of the files signed here lie in it, yet it has to be accepted as well.
  const json folders = json::array({{{"name", "CSXS/"}}, {{"name", "META-INF/"}}});
  const fs::path package = write_package("folders.zxp", {extension("1.0.0"), &testing::test_signer(), std::nullopt, folders});
  auto verified = verify_package({.file = package}, {}, std::chrono::system_clock::now());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->own.valid()) << verified->own.problem;
  const auto installed = install_from_file(places(), package, {}, signer_pins());
  ASSERT_TRUE(installed) << installed.error();
}

// Two signed entries that a macOS volume would make one file: the second
// would replace the first after the signature was checked against both, so
// install and verify alike stop at the package's headers, on any system.
TEST_F(PackageTrustTest, SignedEntriesThatWouldBeOneFileOnAMacAreRefusedBeforeAnythingIsUnpacked) {
  // The whole error when verifying; an install may put its own words around it, so there it is
  // looked for as a part.
  const std::string refusal =
      "Failed to read ZXP archive: the entries \"js/Main.js\" and \"js/main.js\" would be one file on a macOS volume "
      "(names that differ only in case or Unicode form)";
  // Both entries go into the signed files, so the signature lists each of them with matching bytes
  // and the names alone, Main against main, are the reason to refuse.
  auto files = extension("2.0.0");
  files.push_back({"js/Main.js", "signed"});
  files.push_back({"js/main.js", "written over it"});
  const fs::path package = write_package("one-file.zxp", {files, &testing::test_signer()});
  // Nothing has been installed in this test, so an unchanged state here means that no extension
  // and no kept version appeared.
  const auto before = state();
  testing::captured_log().take();

  const auto installed = install_from_file(places(), package, {}, signer_pins());
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), HasSubstr(refusal));
  EXPECT_THAT(installer_lines(logging::Level::Info), Not(Contains(StartsWith("ZXP archive contains"))));
  EXPECT_EQ(state(), before);

  const auto verified = verify_package({.file = package}, {}, std::chrono::system_clock::now());
  // Unlike an unlisted entry, which ends up in the report, a clash of names leaves no report at
  // all.
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), refusal);
}

// The package file is read once, before anything is checked: another file
// renamed over it, or its bytes rewritten, while the install runs changes
// neither what is installed nor what is kept.
TEST_F(PackageTrustTest, APackageSwappedOnDiskWhileItIsInstalledIsNeverWhatGetsInstalled) {
  const fs::path swapped = write_package("swapped.zxp", {extension("6.6.6", "<p>swapped</p>")});
  // Held in memory because each round writes these bytes over the package again.
  const std::string swapped_bytes = testing::file_text(swapped);
  struct Swap {
    std::string name;
    std::function<void(const fs::path&)> apply;
  };
  // The two swaps catch different ways of reading twice. A rename gives the path a new file, which
  // shows up if the path is opened again; rewriting in place keeps the same file, which shows up
  // even through a descriptor opened earlier.
  const std::vector<Swap> swaps{
      {"another file renamed over it",
       [&](const fs::path& package) {
         const fs::path other = package.string() + ".other";
         std::ofstream(other, std::ios::binary) << swapped_bytes;
         fs::rename(other, package);
       }},
      {"its bytes rewritten in place",
       [&](const fs::path& package) {
         const int fd = ::open(package.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         // A failed ASSERT leaves only this lambda, not the test, which is why the file's contents
         // are checked again after the install.
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, swapped_bytes.data(), swapped_bytes.size()), static_cast<ssize_t>(swapped_bytes.size()));
         ::close(fd);
       }},
  };
  // The unpinned build matters because it accepts unsigned packages: if the swapped bytes were
  // read, no signature check would stop them and 6.6.6 would be installed.
  for (const PackagePins& pins : {PackagePins{}, minisign_pins()}) {
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(swap.name + (pins.any() ? ", minisign pinned" : ", nothing pinned"));
      // Written and signed anew in each round, since the swap of the round before has overwritten
      // it.
      const fs::path genuine = write_package("genuine.zxp", {extension("2.0.0", "<p>genuine</p>"), &testing::test_signer()});
      vendor_->sign(genuine);
      const std::string genuine_bytes = testing::file_text(genuine);
      bool swapped_in = false;
      // The swap happens inside the install, when it reports that it is unpacking, so the package
      // on disk changes between its being read and its being kept.
      const auto installed = install_from_file(
          places(), genuine, {.unpacking =
                                  [&] {
                                    swap.apply(genuine);
                                    swapped_in = true;
                                  }}, pins);
      // Without this check and the next one, a hook that was not called or a swap that failed
      // would let the test pass without testing anything.
      ASSERT_TRUE(swapped_in);
      ASSERT_EQ(testing::file_text(genuine), swapped_bytes);
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(installed->version, "2.0.0");
      EXPECT_EQ(testing::file_text(home_.plugin_dir() / "index.html"), "<p>genuine</p>");

      const auto kept = read_kept_versions(places());
      ASSERT_TRUE(kept.current);
      // Compared with the bytes read before the install, since by now the file at the package's
      // own path holds the swapped ones.
      EXPECT_EQ(testing::file_text(kept.current->package()), genuine_bytes);
      auto on_disk = list_files(home_.plugin_dir());
      ASSERT_TRUE(on_disk) << on_disk.error();
      // Reduces each file to its path and SHA-256, so the comparison rests on names and contents
      // and leaves other fields of the list aside. The order of the files still counts.
      const auto path_and_digest = [](const std::vector<ListedFile>& files) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ListedFile& file : files) out.emplace_back(file.path, file.sha256);
        return out;
      };
      // The list kept with the version has to describe the files really installed, which ties the
      // kept record to the genuine contents as well as the kept package.
      EXPECT_EQ(path_and_digest(kept.current->list.files), path_and_digest(*on_disk));
      ASSERT_TRUE(uninstall_plugin(places()));
    }
  }
}

}  // namespace
}  // namespace foldmix::installer
