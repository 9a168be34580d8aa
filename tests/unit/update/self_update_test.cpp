// The updater's work against an in-process HTTPS endpoint: the check's
// request and its answers, and the download with its events and the
// signature check made with keys and signatures of the real minisign tool.

#include "platform/process.hpp"
#include "support/build_tools.hpp"
#include "support/capture_logger.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"
#include "update/bundle.hpp"
#include "update/self_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace foldmix::update {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives the file as one Base64 line, since -w0 turns wrapping off. It returns an empty string when
// the tool does not run or exits with a failure, so a caller has to notice an empty result itself.
std::string base64_of_file(const fs::path& file) {
  auto encoded = platform::run_tool_capture(testing::build_tools(), "base64", {"-w0", file.string()});
  return encoded && encoded->status.success() ? encoded->out : std::string();
}

// The order of the members matters: the authority is set up in the folder and then issues the
// server's certificate, and members are initialised in the order they are declared.
struct Pki {
  testing::TempDir dir;
  testing::TestCa ca{dir.path(), "update-ca"};
  testing::ServerCert server = ca.issue("updates", "DNS:localhost,IP:127.0.0.1");
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  // One authority and certificate serve the whole suite. They must exist before the first fixture
  // is constructed, because server_ is initialised from pki_.
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    testing::captured_log().take();
    // The handler reads status_ and manifest_ when a request arrives, not when it is registered. A
    // test can therefore change the answer between two checks against the same running server.
    server_.server().Get("/plugin-installer/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      accept_ = req.get_header_value("Accept");
      ++manifest_requests_;
      res.status = status_;
      res.set_content(manifest_, "application/json");
    });
    // Serves whatever archive_ holds at that moment, independent of signature_, so a test can sign
    // one content and hand out another. The counter lets tests prove that no download was even
    // tried.
    server_.server().Get("/archive.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++archive_requests_;
      res.set_content(archive_, "application/octet-stream");
    });
    server_.start();
  }

  // Built anew from the fixture's fields on each call, so a key changed after signing takes effect
  // with the next config(). The temporary folder is temp_, apart from the keys and archives in
  // work_, which lets tests demand that it is empty after a failure.
  UpdaterConfig config() const {
    return {.endpoint = server_.origin() + "/plugin-installer/latest.json",
            .public_key = public_key_,
            .current_version = "0.0.54",
            .target = "linux-x86_64",
            .http = {.extra_ca_file = pki_->ca.cert_file()},
            .temp = temp_.path()};
  }

  // A key pair made by minisign, and the archive signed with it.
  void sign_archive(std::string content) {
    const fs::path pub = work_.path() / "update.pub", key = work_.path() / "update.key";
    const fs::path archive = work_.path() / "archive.tar.gz";
    // The option -W makes a key without a password, so neither this step nor the signing waits for
    // someone to type one.
    ASSERT_TRUE(platform::run_tool(
        testing::build_tools(), "minisign", {"-G", "-W", "-p", pub.string(), "-s", key.string()}));
    // The stream is a temporary that ends with this statement, so the content is flushed and
    // closed before minisign reads the file.
    std::ofstream(archive, std::ios::binary) << content;
    auto signed_ = platform::run_tool(
        testing::build_tools(), "minisign", {"-S", "-s", key.string(), "-m", archive.string(), "-t", "test"});
    ASSERT_TRUE(signed_ && signed_->success());
    // The content is moved only now, after it was written to disk for signing. The server then
    // hands out the same bytes that were signed.
    archive_ = std::move(content);
    // The whole public key file is encoded, its comment line included, and the signature file
    // likewise. minisign puts the signature beside the archive, with .minisig added to the name.
    public_key_ = base64_of_file(pub);
    signature_ = base64_of_file(fs::path(archive.string() + ".minisig"));
    // The file's comment names the key id in hex without leading zeros, so
    // its length varies by a few characters from key to key.
    ASSERT_GE(public_key_.size(), 140u);
    // Base64 makes four characters of every three bytes, so 140 to 152 characters stand for a file
    // of 103 to 114 bytes. The lower bound also catches the empty string of a failed encoding.
    ASSERT_LE(public_key_.size(), 152u);
  }

  // The version is fixed one step above the 0.0.54 of config(). The signature is the one of the
  // latest sign_archive(), so that must run first.
  UpdateOffer offer() const {
    return {.version = "0.0.55", .url = server_.origin() + "/archive.tar.gz", .signature = signature_};
  }

  testing::TestServer server_{pki_->server};
  testing::TempDir work_;
  testing::TempDir temp_;  // the user's temporary folder
  int status_ = 200;
  std::string manifest_;
  std::string accept_;
  int manifest_requests_ = 0;
  int archive_requests_ = 0;
  std::string archive_;
  std::string public_key_;
  std::string signature_;

  static Pki* pki_;
};

Pki* SelfUpdateTest::pki_ = nullptr;

TEST_F(SelfUpdateTest, CheckAsksForJsonAndReadsTheAnswer) {
  // The content does not matter here; the call is needed for a real signature to put into the
  // manifest entry.
  sign_archive("x");
  const std::string with_entry =
      R"({"version": "v0.0.55", "pub_date": "2026-12-01T10:00:00Z", "notes": "n",
          "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/a.tar.gz", "signature": ")" +
      signature_ + R"("}}})";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> offered;  // the version offered, or none
    std::string error;                   // part of the error text, when it fails
  };
  // A leading v is not part of the version: v0.0.54 equals the running one, and v0.0.55 is offered
  // as 0.0.55. The pre-release 0.0.54-rc.1 sorts before 0.0.54 and so is no update. A newer
  // version without an entry for this target is an error that names the target, not a quiet "no
  // update".
  const Case cases[] = {
      {204, "", std::nullopt, ""},
      {200, R"({"version": "0.0.54"})", std::nullopt, ""},
      {200, R"({"version": "v0.0.54"})", std::nullopt, ""},
      {200, R"({"version": "0.0.53"})", std::nullopt, ""},
      {200, R"({"version": "0.0.54-rc.1"})", std::nullopt, ""},
      {200, with_entry, "0.0.55", ""},
      {200, R"({"version": "0.0.55", "platforms": {"darwin-x86_64": {"url": "https://h/a", "signature": "s"}}})",
       std::nullopt, "linux-x86_64"},
      {200, R"({"version": "0.0.55", "pub_date": "yesterday", "url": "https://h/a", "signature": "s"})",
       std::nullopt, "pub_date"},
      {500, "down", std::nullopt, "The update server answered with HTTP status 500"},
      {404, "", std::nullopt, "The update server answered with HTTP status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    status_ = c.status;
    manifest_ = c.body;
    auto checked = check_for_update(config());
    EXPECT_EQ(accept_, "application/json");
    if (!c.error.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(checked) << checked.error();
    // The result has two layers: the outer one tells whether the check worked, the inner one
    // whether there is an update. Both must be settled before the offer is read below.
    ASSERT_EQ(checked->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*checked)->version, *c.offered);
      EXPECT_EQ((*checked)->pub_date, "2026-12-01T10:00:00Z");
      EXPECT_EQ((*checked)->notes, "n");
    }
  }
}

TEST_F(SelfUpdateTest, CheckRefusesAPlainHttpEndpoint) {
  auto plain = config();
  // Only the endpoint is replaced, so the other settings cannot be what makes the check fail.
  plain.endpoint = "http://127.0.0.1:1/plugin-installer/latest.json";
  auto checked = check_for_update(plain);
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), HasSubstr("The update check failed"));
}

TEST_F(SelfUpdateTest, DownloadReportsItsEventsAndHandsOutAVerifiedArchive) {
  // The body is 300,003 bytes long, and both the announced length and the sum of the chunks must
  // come to that number.
  sign_archive(std::string(300'000, 'a') + "end");
  std::vector<std::string> events;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  DownloadEvents on{
      .started =
          [&](std::optional<std::uint64_t> length) {
            events.push_back("Started");
            announced = length;
          },
      .progress =
          [&](std::uint64_t chunk) {
            // Runs of progress calls are recorded once, since the number of chunks depends on the
            // transfer. Reading back() relies on started having come first, as the list would
            // otherwise be empty.
            if (events.back() != "Progress") events.push_back("Progress");
            received += chunk;
          },
      .finished = [&] { events.push_back("Finished"); },
  };
  auto archive = download_update(config(), offer(), on);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(announced, archive_.size());
  EXPECT_EQ(received, archive_.size());
  EXPECT_EQ(testing::file_text(archive->file), archive_);

  // The path is copied first, because the next statement destroys the archive it is read from.
  const fs::path folder = archive->folder.path();
  // Assigning a failure destroys the archive held so far, and its folder must go with it.
  archive = fail("dropped");
  EXPECT_FALSE(fs::exists(folder)) << "the private folder goes with the archive";
}

TEST_F(SelfUpdateTest, AnArchiveThatDoesNotVerifyIsRefusedAndRemoved) {
  sign_archive("the signed archive");
  // The length stays the same and only the last letter changes case, so comparing sizes could not
  // notice it.
  archive_ = "the signed archivE";  // what the server hands out differs by one byte
  const fs::path temp = temp_.path();
  auto archive = download_update(config(), offer(), {});
  ASSERT_FALSE(archive);
  EXPECT_THAT(archive.error(), HasSubstr("signature"));
  EXPECT_TRUE(fs::is_empty(temp)) << "nothing of the download is left";
}

TEST_F(SelfUpdateTest, AnArchivePastItsCeilingIsStoppedAndRemoved) {
  sign_archive(std::string(5000, 'a'));
  const fs::path temp = temp_.path();
  UpdaterConfig limited = config();
  // The archive has 5000 bytes, one more than allowed, and its signature is valid, so nothing but
  // the ceiling can refuse it.
  limited.max_archive_bytes = 4999;
  auto archive = download_update(limited, offer(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "The update download broke off: the response body is larger than the limit of 4999 bytes");
  EXPECT_TRUE(fs::is_empty(temp)) << "nothing of the download is left";
}

// A relative folder would put the download wherever the program was started.
TEST_F(SelfUpdateTest, WithoutATemporaryFolderNothingIsDownloaded) {
  sign_archive("x");
  for (const fs::path& temp : {fs::path(), fs::path("tmp")}) {
    UpdaterConfig settings = config();
    settings.temp = temp;
    auto archive = download_update(settings, offer(), {});
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), "Failed to make room for the update: no temporary folder");
  }
  // Counted over both folders: the refusal comes before any request for the archive.
  EXPECT_EQ(archive_requests_, 0);
}

TEST_F(SelfUpdateTest, WithoutAKeyNothingIsDownloaded) {
  sign_archive("x");
  // Cleared after signing, because sign_archive() fills the key in.
  public_key_.clear();
  auto archive = download_update(config(), offer(), {});
  ASSERT_FALSE(archive);
  EXPECT_THAT(archive.error(), HasSubstr("no update signing key"));
  EXPECT_EQ(archive_requests_, 0);
}

// A vendor rotating its key builds the new key in beside the old one.
TEST_F(SelfUpdateTest, AnyConfiguredKeyMaySign) {
  // These names differ from the ones sign_archive() uses, so the two pairs stay apart in the same
  // folder.
  const fs::path old_pub = work_.path() / "old.pub", old_key = work_.path() / "old.key";
  const auto made = platform::run_tool(
      testing::build_tools(), "minisign", {"-G", "-W", "-p", old_pub.string(), "-s", old_key.string()});
  ASSERT_TRUE(made && made->success());
  sign_archive("the signed archive");
  const std::string signing_key = public_key_;

  // The key that signed stands second, so the download passes only if the search goes on after the
  // first key does not match.
  public_key_ = base64_of_file(old_pub) + ";" + signing_key;
  auto archive = download_update(config(), offer(), {});
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(testing::file_text(archive->file), archive_);

  // A newline separates keys as well as a semicolon does. One unreadable entry refuses the whole
  // list, even though the key before it made the signature; the message counts entries from one.
  public_key_ = signing_key + "\nnot-a-key";
  archive = download_update(config(), offer(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "The configured update key 2 of 2 cannot be read: it is not Base64 text");

  // This test has already downloaded, so the count is compared with its value here and not with
  // zero.
  const int downloads = archive_requests_;
  // Separators and blanks alone make no entry, so this counts as no key and not as an unreadable
  // one.
  public_key_ = " ;\n";
  archive = download_update(config(), offer(), {});
  ASSERT_FALSE(archive);
  EXPECT_THAT(archive.error(), HasSubstr("no update signing key"));
  EXPECT_EQ(archive_requests_, downloads) << "nothing is downloaded without a key";
}

// A signed archive is all a replay needs: each case is signed with the
// configured key and offered as 0.0.55 to a program running 0.0.54.
TEST_F(SelfUpdateTest, InstallsOnlyTheOfferedNewerBuildForThisMachine) {
  using testing::TestProgram;
  const std::string here(platform::native_architecture());
  struct Case {
    std::string name;
    std::string version;  // the archive's bundle
    TestProgram program;
    std::string error;  // empty: it is installed
  };
  const Case cases[] = {
      {"TheOfferedNewerBuild", "0.0.55", TestProgram::starts, ""},
      {"TheRunningVersionReplayed", "0.0.54", TestProgram::starts,
       "The update was refused: it holds version 0.0.54, not the offered 0.0.55"},
      {"AnOlderVersionReplayed", "0.0.41", TestProgram::starts,
       "The update was refused: it holds version 0.0.41, not the offered 0.0.55"},
      {"AnotherProcessor", "0.0.55", TestProgram::other_machine,
       "The update was refused: its program is built for " + testing::other_architecture_name() +
           ", not for this computer (" + here + ")"},
      {"AProgramThatDoesNotStart", "0.0.55", TestProgram::fails,
       "The update was refused: its program failed with exit code 1 when asked for its version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir folder;
    // The bundle gets a parent folder of its own, so that anything an installation leaves beside
    // it can be counted at the end.
    const fs::path installed = folder.path() / "apps/foldmix-plugin-installer";
    testing::make_test_bundle(installed, "0.0.54", TestProgram::starts);
    const fs::path next = folder.path() / "next/foldmix-plugin-installer";
    testing::make_test_bundle(next, c.version, c.program);
    const fs::path packed = folder.path() / "packed.tar.gz";
    // Packing from the parent folder by bare name gives the archive a single top folder,
    // foldmix-plugin-installer, without the temporary path above it.
    ASSERT_TRUE(platform::run_tool(testing::build_tools(), "tar",
                                   {"-czf", packed.string(), "-C", next.parent_path().string(), next.filename().string()}));
    sign_archive(testing::file_text(packed));
    const testing::Tree before = testing::tree_of(installed);

    auto archive = download_update(config(), offer(), {});
    // Every row must get through the download, since its signature is genuine. The refusals below
    // therefore come from install_update() alone.
    ASSERT_TRUE(archive) << archive.error();
    // The installed bundle is told by the path of the program inside it, two levels below the
    // bundle's own folder.
    auto installed_update = install_update(*archive, config(), installed / "bin" / kProgramName);

    if (c.error.empty()) {
      ASSERT_TRUE(installed_update) << installed_update.error();
      // Comparing whole trees also shows that no file of the old bundle survives among the new
      // ones.
      EXPECT_EQ(testing::tree_of(installed), testing::tree_of(next));
    } else {
      ASSERT_FALSE(installed_update);
      EXPECT_EQ(installed_update.error(), c.error);
      EXPECT_EQ(testing::tree_of(installed), before) << "the installed bundle is unchanged";
    }
    // Exactly one entry, the bundle itself, may remain, after a refusal as much as after an
    // installation.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1)
        << "nothing is left beside the bundle";
  }
}

}  // namespace
}  // namespace foldmix::update
