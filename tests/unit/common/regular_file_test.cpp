// Reading small files from folders the program does not control: only
// regular files, never waited for, never past their cap, links at the name
// refused on request.

#include "common/regular_file.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace foldmix {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary folder of its own, and reads that might wait run in a child process.
// A read that hangs then turns into the answer "blocked", which matches no expected text, instead
// of hanging the whole test program.
class RegularFileTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }

  // "read: <bytes>" or "error: <text>", from a child that is ended when the
  // read blocks.
  std::string read_in_child(const fs::path& path, const SmallFileRules& rules) const {
    // The child's memory is not the test's, so its answer comes back through a file. The name
    // "answer" is therefore taken in the test's folder.
    const fs::path answer = at("answer");
    // Without this, a child that ended before writing would leave the previous case's answer to be
    // taken for its own.
    fs::remove(answer);
    const int outcome = testing::run_in_child_with_deadline(10, [&] {
      auto read = read_small_file(path, rules);
      std::ofstream(answer, std::ios::binary) << (read ? "read: " + *read : "error: " + read.error());
      return 0;
    });
    if (outcome == testing::kOutOfTime) return "blocked";
    return testing::file_text(answer);
  }

  testing::TempDir dir_;
};

// Only the cap and its error text are set. The rules for opening keep their defaults, under which
// a symbolic link is followed, as the "link" case below shows.
constexpr SmallFileRules kEightBytes{.max_bytes = 8, .too_large = "over eight bytes"};

TEST_F(RegularFileTest, ReadsAWholeFileUpToItsCap) {
  // Below the cap, exactly at it, one byte over, and far over: 8 bytes are read, 9 are refused. A
  // file over the cap gives an error, not its first 8 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "read: "},
      {"1234567", "read: 1234567"},
      {"12345678", "read: 12345678"},
      {"123456789", "error: over eight bytes"},
      {std::string(200 * 1024, 'x'), "error: over eight bytes"},
  };
  for (const auto& [bytes, answer] : cases) {
    // Opening the stream truncates the file, so nothing of a longer earlier case remains.
    write("file", bytes);
    EXPECT_EQ(read_in_child(at("file"), kEightBytes), answer) << bytes.size() << " bytes";
  }
  // A cap beyond one read chunk.
  const std::string large(300 * 1024 + 7, 'y');
  write("file", large);
  // The cap equals the size, 307207 bytes, so the limit is inclusive here too.
  auto read = read_small_file(at("file"), {.max_bytes = large.size(), .too_large = "too large"});
  ASSERT_TRUE(read) << read.error();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 300 KiB.
  EXPECT_TRUE(*read == large);
}

TEST_F(RegularFileTest, RefusesWhatIsNoRegularFileWithoutWaiting) {
  write("file", "text");
  fs::create_directories(at("folder"));
  // Nobody opens this pipe for writing, so a plain blocking open for reading would wait until the
  // deadline.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink(at("file"), at("link"));
  fs::create_symlink(at("fifo"), at("link-to-fifo"));
  fs::create_symlink(at("missing"), at("dangling"));
  // The link leads back to the test's own folder, so "linked-folder/file" reaches the same "file"
  // through a linked parent.
  fs::create_directory_symlink(dir_.path(), at("linked-folder"));

  // Differs from the default opening rules only in refusing a link at the last name. The next set
  // changes only the text given for a folder.
  const SmallFileRules refusing{.open = {.links = Links::refuse}, .max_bytes = 8, .too_large = "too large"};
  const SmallFileRules naming_folders{.open = {.folder = kIsADirectory}, .max_bytes = 8, .too_large = "too large"};
  struct Case {
    fs::path path;
    SmallFileRules rules;
    std::string answer;
  };
  // The dangling link shows what is looked at: followed, it reports the missing target; refused,
  // it reports the link itself, whether or not the target exists.
  const Case cases[] = {
      {at("missing"), kEightBytes, "error: No such file or directory"},
      {at("folder"), kEightBytes, "error: not a regular file"},
      {at("folder"), naming_folders, "error: Is a directory"},
      {at("fifo"), kEightBytes, "error: not a regular file"},
      {at("link-to-fifo"), kEightBytes, "error: not a regular file"},
      // A device that never ends.
      {"/dev/zero", kEightBytes, "error: not a regular file"},
      {at("link"), kEightBytes, "read: text"},
      {at("link"), refusing, "error: a symbolic link, which is not followed"},
      {at("dangling"), kEightBytes, "error: No such file or directory"},
      {at("dangling"), refusing, "error: a symbolic link, which is not followed"},
      // Links above the name are followed either way.
      {at("linked-folder") / "file", refusing, "read: text"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_in_child(c.path, c.rules), c.answer) << c.path;
}

// Another name of the file can be anywhere on the file system: a log
// folder's entry may be a private key.
TEST_F(RegularFileTest, AFileWithMoreThanOneNameIsRefusedOnRequest) {
  // One file under two names, "key" and "x.log", so its link count is 2. A symbolic link adds
  // nothing to that count, and "own.log" has a count of 1.
  write("key", "secret");
  fs::create_hard_link(at("key"), at("x.log"));
  fs::create_symlink(at("x.log"), at("link.log"));
  write("own.log", "alone");
  const SmallFileRules refusing{
      .open = {.hard_links = HardLinks::refuse}, .max_bytes = 8, .too_large = "too large"};
  const SmallFileRules refusing_both{
      .open = {.links = Links::refuse, .hard_links = HardLinks::refuse}, .max_bytes = 8, .too_large = "too large"};
  const std::string refused = "error: a file with more than one hard link, which is not read";
  // Gives the same answers as read_in_child, but in this process: the paths here lead to regular
  // files, which do not make a reader wait.
  const auto read = [](const fs::path& path, const SmallFileRules& rules) {
    auto text = read_small_file(path, rules);
    return text ? "read: " + *text : "error: " + text.error();
  };
  struct Case {
    fs::path path;
    SmallFileRules rules;
    std::string answer;
  };
  // The count belongs to the file, not to a name, so both names are refused, and so is a symbolic
  // link leading there. With both rules set, the symbolic link is what gets named.
  const Case cases[] = {
      {at("x.log"), refusing, refused},
      {at("key"), refusing, refused},
      {at("link.log"), refusing, refused},
      {at("link.log"), refusing_both, "error: a symbolic link, which is not followed"},
      {at("x.log"), kEightBytes, "read: secret"},
      {at("own.log"), refusing_both, "read: alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path, c.rules), c.answer) << c.path;

  // Removing one name brings the count from 2 to 1, and the same rules now let the file be read.
  fs::remove(at("key"));
  EXPECT_EQ(read(at("x.log"), refusing), "read: secret") << "its only name now";
}

TEST_F(RegularFileTest, OpensWithCloseOnExecInAnOpenFolder) {
  write("file", "12345");
  // The target is relative, so it is resolved from the folder that holds the link, not from the
  // working directory.
  fs::create_symlink("file", at("link"));
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Both opens come before the checks and the folder is closed in between, as a failing ASSERT
  // leaves the test at once and would keep the descriptor open.
  auto opened = open_regular_file_at(folder, "file", {.links = Links::refuse});
  auto link = open_regular_file_at(folder, "link", {.links = Links::refuse});
  ::close(folder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size, 5);
  // F_GETFD reads the descriptor's own flags. With FD_CLOEXEC set, a program started through exec
  // does not inherit the open file.
  EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), kSymbolicLink);
}

}  // namespace
}  // namespace foldmix
