// The one scan of an extensions folder, and the version marker's reader and
// writer that the status and the installation check share.

#include "installer/extension_copies.hpp"
#include "installer/marker.hpp"
#include "installer/places.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;

// Builds small extensions folders in temporary directories and checks what the scan reports for
// each subfolder, which copies a search over several such folders finds, and which of them counts
// as the installed one. The two manifests differ only in their bundle id, so a copy is told by
// what its manifest says and not by its folder's name. The marker tests read and write the version
// file in folders of their own.
constexpr const char* kOurs = R"(<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep"/>)";
constexpr const char* kTheirs = R"(<ExtensionManifest ExtensionBundleId="com.other.panel"/>)";

TEST(ScanExtensions, ListsEveryFolderInListingOrderWithWhatItsManifestSays) {
  const testing::TempDir dir;
  testing::write_file(dir.path() / "copy/CSXS/manifest.xml", kOurs);
  testing::write_file(dir.path() / "other/CSXS/manifest.xml", kTheirs);
  fs::create_directories(dir.path() / "bare");
  // The manifest's path exists but is no file to read, which separates "unreadable" from "absent".
  // The name alone makes this folder the own one, though it is not known to hold the extension.
  fs::create_directories(dir.path() / "com.foldmix.illustrator.cep/CSXS/manifest.xml");  // a folder: unreadable
  testing::write_file(dir.path() / "loose.txt", kOurs);                                                // not a folder
  fs::create_directory_symlink(dir.path() / "copy", dir.path() / "linked");              // followed, as CEP does

  const auto folders = scan_extensions(dir.path());
  ASSERT_TRUE(folders) << folders.error();
  std::vector<std::string> listed;
  // The order of a directory listing is unspecified, so the expected order is read from the same
  // folder and not written down. is_directory() follows links: "linked" is in, "loose.txt" is out.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.is_directory()) listed.push_back(entry.path().filename().string());
  std::vector<std::string> scanned;
  for (const auto& folder : *folders) scanned.push_back(folder.path.filename().string());
  EXPECT_EQ(scanned, listed);

  struct Expected {
    bool has_manifest, readable, holds, own;
  };
  const std::map<std::string, Expected> expected = {
      {"copy", {true, true, true, false}},
      {"other", {true, true, false, false}},
      {"bare", {false, false, false, false}},
      {"com.foldmix.illustrator.cep", {true, false, false, true}},
      {"linked", {true, true, true, false}},
  };
  for (const auto& folder : *folders) {
    const std::string name = folder.path.filename().string();
    SCOPED_TRACE(name);
    // at() throws for a name the table lacks, so an unexpected folder fails the test.
    const Expected& want = expected.at(name);
    EXPECT_EQ(folder.manifest.has_value(), want.has_manifest);
    // Two layers: the outer value says whether there is a manifest, the inner one whether it could
    // be read, so the inner is asked only when the outer is there.
    if (folder.manifest) EXPECT_EQ(folder.manifest->has_value(), want.readable);
    EXPECT_EQ(folder.holds_extension, want.holds);
    EXPECT_EQ(folder.own, want.own);
  }
}

// A folder that does not exist is a success with an empty list; a path that is a file is an error.
TEST(ScanExtensions, AMissingFolderHoldsNoneAndAFileCannotBeListed) {
  const testing::TempDir dir;
  const auto missing = scan_extensions(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  testing::write_file(dir.path() / "file", "x");
  const auto file = scan_extensions(dir.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Not a directory");
}

TEST(FindExtensionCopies, TheOwnFolderCountsEvenUnreadableAndTheInstalledOneIsItElseTheFirst) {
  const testing::TempDir user;
  const testing::TempDir system;
  // Made in reverse name order, so a search that kept the order of creation could not pass by
  // luck.
  testing::write_file(user.path() / "z-copy/CSXS/manifest.xml", kOurs);
  testing::write_file(user.path() / "a-copy/CSXS/manifest.xml", kOurs);
  testing::write_file(system.path() / "b-copy/CSXS/manifest.xml", kOurs);
  const std::vector<fs::path> dirs{user.path(), system.path()};

  auto copies = find_extension_copies(dirs);
  std::vector<fs::path> found;
  for (const auto& copy : copies) found.push_back(copy.folder);
  EXPECT_THAT(found, ::testing::ElementsAre(user.path() / "a-copy", user.path() / "z-copy", system.path() / "b-copy"))
      << "folder by folder, each in name order";
  ASSERT_NE(installed_copy(copies, user.path()), nullptr);
  EXPECT_EQ(installed_copy(copies, user.path())->folder, user.path() / "a-copy");

  // This name sorts after "a-copy", so the own folder is chosen by rank and not by position. Its
  // manifest is a folder again, which leaves the copy's manifest empty.
  const fs::path own = user.path() / kBundleId;
  fs::create_directories(own / "CSXS/manifest.xml");
  copies = find_extension_copies(dirs);
  ASSERT_NE(installed_copy(copies, user.path()), nullptr);
  EXPECT_EQ(installed_copy(copies, user.path())->folder, own);
  EXPECT_FALSE(installed_copy(copies, user.path())->manifest);
  EXPECT_EQ(installed_copy({}, user.path()), nullptr);
}

// The text holds the trimmed version for State::version, the reason for State::unreadable, and
// nothing in the other states.
TEST(Marker, ReadsOneVersionNumberAndNothingElse) {
  using State = MarkerReading::State;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no marker
    State state;
    std::string text;
  };
  // "v\xC3" ends in the first byte of a two-byte letter. The too large marker is one byte over the
  // limit, 65,537 bytes of digits, so its size alone refuses it.
  const Case cases[] = {
      {"none", std::nullopt, State::missing, ""},
      {"a version", "1.2.3", State::version, "1.2.3"},
      {"blanks around it", " 1.2.3\n", State::version, "1.2.3"},
      {"blank", " \n", State::empty, ""},
      {"words", "1.2 beta", State::not_a_version, ""},
      {"a control character", "1.2.3\x1b[8m", State::not_a_version, ""},
      {"not UTF-8", "v\xC3", State::unreadable, "Invalid or incomplete multibyte or wide character"},
      {"too large", std::string(kMaxMarkerBytes + 1, '1'), State::unreadable,
       "the file is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir folder;
    if (c.bytes) testing::write_file(folder.path() / kVersionMarker, *c.bytes);
    const MarkerReading read = read_marker(folder.path());
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.text, c.text);
  }
}

TEST(Marker, WritingReplacesALinkInsteadOfFollowingIt) {
  const testing::TempDir folder;
  const testing::TempDir elsewhere;
  testing::write_file(elsewhere.path() / "target", "theirs");
  // A write through this link would change "target" in the other folder.
  fs::create_symlink(elsewhere.path() / "target", folder.path() / kVersionMarker);
  ASSERT_TRUE(write_marker(folder.path(), "2.0.0"));
  EXPECT_FALSE(fs::is_symlink(folder.path() / kVersionMarker));
  EXPECT_EQ(testing::file_text(folder.path() / kVersionMarker), "2.0.0");
  EXPECT_EQ(testing::file_text(elsewhere.path() / "target"), "theirs");
  EXPECT_EQ(read_marker(folder.path()).text, "2.0.0");

  // The folder has to exist already: writing the marker does not create it.
  const auto refused = write_marker(folder.path() / "missing", "2.0.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to write version file: No such file or directory");
}

}  // namespace
}  // namespace foldmix::installer
