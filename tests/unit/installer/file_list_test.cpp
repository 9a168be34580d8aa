// The list of an installed extension's files: walking a tree without
// following links, the digests, the list file read back as hostile text,
// and comparing a tree with a list.

#include "common/text.hpp"
#include "installer/file_list.hpp"
#include "support/deep_folders.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// SHA-256 of "abc" and of nothing, from FIPS 180-2.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using testing::write_file;

// Gives each test a fresh tree with three files, one symbolic link and one empty folder. The tree
// is a subfolder of dir_, so a test can move parts of it to a place outside the tree but inside
// the same temporary directory.
class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(tree() / "CSXS/manifest.xml", "abc");
    write_file(tree() / "empty.txt", "");
    write_file(tree() / "js/deep/main.js", std::string(200'000, 'x'));
    // An empty folder gets no entry of its own, which is why the list below has four entries.
    fs::create_directories(tree() / "empty-folder");
    fs::create_symlink("js/deep/main.js", tree() / "main-link.js");
  }
  fs::path tree() const { return dir_.path() / "extension"; }

  FileList listed() const {
    auto files = list_files(tree());
    // An ASSERT would return without a value, which a function with a result cannot do. So a
    // failure is recorded here and the caller goes on with an empty list.
    EXPECT_TRUE(files) << files.error();
    return {"1.0.0", files.value_or(std::vector<ListedFile>{})};
  }

  testing::TempDir dir_;
};

// Upper case sorts before lower case, so "CSXS" comes first. The link is an entry of its own, with
// its target as written and an empty digest, not a second copy of main.js.
TEST_F(FileListTest, ListsFilesAndLinksInPathOrderWithTheirDigests) {
  const FileList list = listed();
  ASSERT_EQ(list.files.size(), 4u);
  EXPECT_EQ(list.files[0].path, "CSXS/manifest.xml");
  EXPECT_EQ(list.files[0].sha256, kAbc);
  EXPECT_EQ(list.files[0].size, 3u);
  EXPECT_EQ(list.files[1].path, "empty.txt");
  EXPECT_EQ(list.files[1].sha256, kEmpty);
  EXPECT_EQ(list.files[2].path, "js/deep/main.js");
  EXPECT_EQ(list.files[2].size, 200'000u);
  EXPECT_EQ(list.files[3].path, "main-link.js");
  EXPECT_EQ(list.files[3].link, "js/deep/main.js");
  EXPECT_EQ(list.files[3].sha256, "");
}

TEST_F(FileListTest, ATreeWithAFifoCannotBeListed) {
  // A FIFO is neither file, link nor folder, and opening one to read can block until a writer
  // comes. One such entry fails the whole listing, and the error names it relative to the tree.
  ASSERT_EQ(::mkfifo((tree() / "js/pipe").c_str(), 0600), 0);
  const auto files = list_files(tree());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "js/pipe: not a regular file");
}

TEST_F(FileListTest, TheListFileReadsBackAsWritten) {
  const FileList list = listed();
  const auto text = file_list_text(list);
  ASSERT_TRUE(text) << text.error();
  const auto read = parse_file_list(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, "1.0.0");
  // Asserted before the loop, which indexes both lists with one counter. Comparing by index also
  // shows that the order survives, and the link's entry that an empty digest is accepted there.
  ASSERT_EQ(read->files.size(), list.files.size());
  for (std::size_t i = 0; i < list.files.size(); ++i) {
    EXPECT_EQ(read->files[i].path, list.files[i].path);
    EXPECT_EQ(read->files[i].sha256, list.files[i].sha256);
    EXPECT_EQ(read->files[i].size, list.files[i].size);
    EXPECT_EQ(read->files[i].link, list.files[i].link);
  }
}

TEST(FileListText, RefusesListsThatAreNotOurs) {
  const std::string kNoVersionNumber =
      "it names no version number (letters, digits and . - + _, at most 64 of them)";
  const std::string digest(64, 'a');
  // Doubled braces are fmt's escape for single ones. Digest and size are valid here, so the path
  // is the one thing left to refuse.
  const auto file = [&](std::string_view path) {
    return fmt::format(R"({{"version":"1","files":[{{"path":"{}","sha256":"{}","size":1}}]}})", path, digest);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", "it is empty"},
      {"[]", "it names no version"},
      {R"({"version":"","files":[]})", "it names no version"},
      {R"({"version":"1"})", "it holds no \"files\" list"},
      {R"({"version":"1","version":"2","files":[]})", "the member \"version\" appears twice in one object"},
      {R"({"version":"1","files":[7]})", "an entry of \"files\" is not an object"},
      {file("../outside"), "an entry of \"files\" has no usable \"path\""},
      {file("/etc/passwd"), "an entry of \"files\" has no usable \"path\""},
      {file("a//b"), "an entry of \"files\" has no usable \"path\""},
      {file("a/./b"), "an entry of \"files\" has no usable \"path\""},
      {R"({"version":"1","files":[{"path":"a","sha256":"ABC","size":1}]})",
       "the file a has no usable \"sha256\" and \"size\""},
      {R"({"version":"1","files":[{"path":"a","sha256":")" + digest + R"(","size":-1}]})",
       "the file a has no usable \"sha256\" and \"size\""},
      {R"({"version":"1","files":[{"path":"a","link":3}]})", "the link a has no usable target"},
      // The version goes into the marker and onto root's terminal.
      {R"({"version":"\u001b[2J\u001b]0;owned\u0007","files":[]})", kNoVersionNumber},
      {R"({"version":"1.0\u009b31m","files":[]})", kNoVersionNumber},
      {R"({"version":"1.0\n2.0","files":[]})", kNoVersionNumber},
      {R"({"version":" 1.0","files":[]})", kNoVersionNumber},
      {R"({"version":")" + std::string(65, '1') + R"(","files":[]})", kNoVersionNumber},
  };
  for (const auto& [text, error] : cases) {
    const auto read = parse_file_list(text);
    ASSERT_FALSE(read) << text;
    EXPECT_THAT(read.error(), HasSubstr(error)) << text;
  }
}

// The writer and the reader hold a listed path to one rule: what the reader
// would refuse the writer refuses, and a path as long as an install can
// unpack (longer than the 4,096 bytes a system call takes) both take.
TEST(ListedPaths, TheWriterRefusesWhatTheReaderWouldRefuse) {
  const std::string digest(64, 'a');
  // Joins names of equal length with slashes: chain(2, 3) gives "ddd/ddd". The inner += returns
  // the path itself, so the slash is added before the name, and none before the first.
  const auto chain = [](std::size_t names, std::size_t length) {
    std::string path;
    for (std::size_t i = 0; i < names; ++i) (path += i == 0 ? "" : "/") += std::string(length, 'd');
    return path;
  };
  std::string widest_name;  // 255 letters of four bytes each
  // 255 letters of four bytes make 1,020 bytes, exactly the longest name that can be listed.
  for (int i = 0; i < 255; ++i) widest_name += "\xF0\x9D\x84\x9E";
  const std::string kClimbs = R"(it has an empty, "." or ".." part)";
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> refusal;
  };
  // Both limits are tried at their last allowed value and one beyond. chain(20, 240) has 20 * 240
  // letters and 19 slashes, 4,819 bytes, before "/deep.js" is added. The NUL case passes its
  // length of 3, since a plain literal would end at the NUL and become the valid path "a".
  const Case cases[] = {
      {"a plain path", "js/main.js", {}},
      {"a path over 4,096 bytes", chain(20, 240) + "/deep.js", {}},
      {"a name of 255 four-byte letters", "js/" + widest_name, {}},
      {"as many names as a walk goes deep", chain(kMaxListedPathParts, 1), {}},
      {"a name one byte longer", "js/" + std::string(kMaxListedNameBytes + 1, 'n'),
       "a name in it is longer than 1020 bytes"},
      {"one name more", chain(kMaxListedPathParts + 1, 1), "it holds more than 129 names"},
      {"nothing", "", "it is empty"},
      {"climbing out", "../x", kClimbs},
      {"absolute", "/etc/passwd", kClimbs},
      {"an empty part", "a//b", kClimbs},
      {"a . part", "a/./b", kClimbs},
      {"a folder's final slash", "a/", kClimbs},
      {"a NUL", std::string("a\0b", 3), "it holds a NUL"},
      {"not UTF-8", "js/\xff.js", "it is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unlistable_path(c.path), c.refusal);
    const auto written = file_list_text({"1.0", {{.path = c.path, .sha256 = digest, .size = 1}}});
    // The text the writer would have written, by hand where it refuses.
    const std::string quoted = is_valid_utf8(c.path) ? nlohmann::json(c.path).dump() : '"' + c.path + '"';
    // dump() throws on text that is not UTF-8, so that path is quoted by hand. The other refused
    // paths arrive in well-formed JSON, which leaves the reader no reason but the path to refuse
    // them.
    const auto read = parse_file_list(
        written ? *written
                : fmt::format(R"({{"version":"1.0","files":[{{"path":{},"sha256":"{}","size":1}}]}})", quoted, digest));
    // One table judges both sides, so a rule changed in the writer alone or in the reader alone
    // fails here.
    EXPECT_EQ(written.has_value(), !c.refusal);
    EXPECT_EQ(read.has_value(), !c.refusal);
    if (read && written) EXPECT_EQ(read->files.at(0).path, c.path);
    if (!written && c.refusal) EXPECT_THAT(written.error(), HasSubstr(*c.refusal));
  }
  // The loop looks for the reason within the message; this pins the whole text, with the path
  // quoted in it.
  EXPECT_EQ(file_list_text({"1.0", {{.path = "../x", .sha256 = digest, .size = 1}}}).error(),
            R"(the path "../x" cannot be listed: it has an empty, "." or ".." part)");
}

TEST(FileListText, RefusesToWriteWhatCannotBeReadBack) {
  // An entry without a link target counts as a file and needs a digest even at size 0, since empty
  // content has a digest too.
  const std::pair<FileList, std::string> cases[] = {
      {{"1.0 beta", {}}, R"(the version "1.0 beta" is no version number (letters, digits and . - + _, at most 64 of them))"},
      {{"1.0", {{.path = "a", .link = "\xff"}}}, R"(the link "a" has a target that is not UTF-8)"},
      {{"1.0", {{.path = "a", .sha256 = "", .size = 0}}}, R"(the file "a" has no SHA-256 digest)"},
  };
  for (const auto& [list, error] : cases) {
    const auto written = file_list_text(list);
    ASSERT_FALSE(written) << error;
    EXPECT_EQ(written.error(), error);
  }
}

TEST_F(FileListTest, ComparingNamesChangedAndMissingFiles) {
  const FileList list = listed();
  // An untouched tree must show no difference, or the findings below would prove nothing.
  EXPECT_TRUE(compare_files(tree(), list).none());

  // Three kinds of change: another size, the same size with other bytes, which the digest alone
  // can tell, and a link with another target. The new target does not exist, so the link has to be
  // judged by its text and not by what it leads to.
  write_file(tree() / "empty.txt", "now with bytes");
  write_file(tree() / "js/deep/main.js", std::string(200'000, 'y'));  // same size, other bytes
  fs::remove(tree() / "CSXS/manifest.xml");
  fs::remove(tree() / "main-link.js");
  fs::create_symlink("elsewhere.js", tree() / "main-link.js");
  write_file(tree() / "added.js", "not in the list, not looked at");
  const auto differences = compare_files(tree(), list);
  EXPECT_THAT(differences.changed, ElementsAre("empty.txt", "js/deep/main.js", "main-link.js"));
  EXPECT_THAT(differences.missing, ElementsAre("CSXS/manifest.xml"));
  EXPECT_FALSE(differences.none());
}

// A folder replaced by a link to a copy of itself is not followed: its
// files count as changed, so a repair puts a real folder back.
TEST_F(FileListTest, ALinkOnTheWayIsNotFollowed) {
  // Taken while js is still a real folder; it is what the later states are compared with.
  const FileList list = listed();
  fs::rename(tree() / "js", dir_.path() / "js-elsewhere");
  fs::create_symlink(dir_.path() / "js-elsewhere", tree() / "js");
  // The bytes behind the link are the same, so following it would report no change. main-link.js
  // is not named, because its own target text is still the listed one.
  EXPECT_THAT(compare_files(tree(), list).changed, ElementsAre("js/deep/main.js"));

  // remove() takes away the link and not the folder it leads to. With nothing at js, the file is
  // now missing instead of changed.
  fs::remove(tree() / "js");
  EXPECT_THAT(compare_files(tree(), list).missing, ElementsAre("js/deep/main.js"));
  // Even a tree that is gone altogether gives a plain answer: each listed entry is missing and
  // none is changed.
  fs::remove_all(tree());
  EXPECT_THAT(compare_files(tree(), list).changed, IsEmpty());
  EXPECT_EQ(compare_files(tree(), list).missing.size(), list.files.size());
}

// The walk goes as deep as kMaxWalkDepth folders and fails beyond, naming
// the first folder it did not enter.
TEST(ListFilesDepth, ATreeDeeperThanAWalkGoesFailsInsteadOfDescending) {
  const testing::TempDir temp;
  // One tree at the limit and one a single level deeper, so a limit that is off by one fails one
  // of the two checks.
  const testing::DeepFolders at_limit(temp.path() / "at-limit", kMaxWalkDepth, "a", "file");
  const testing::DeepFolders beyond(temp.path() / "beyond", kMaxWalkDepth + 1, "a", "file");
  ASSERT_TRUE(at_limit.ok() && beyond.ok());

  const auto listed = list_files(temp.path() / "at-limit");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, testing::DeepFolders::chain_path(kMaxWalkDepth) + "/file");

  // The result is an error and not a shortened list, which would pass for a complete one.
  const auto refused = list_files(temp.path() / "beyond");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            testing::DeepFolders::chain_path(kMaxWalkDepth + 1) + ": the folder is nested more than 128 levels deep");
}

}  // namespace
}  // namespace foldmix::installer
