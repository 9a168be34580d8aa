/*
 * Checks how the amount of unwritten data is worked out from meminfo text, and how a folder is
 * pushed to disk. The parser gets fixed texts and then the live /proc/meminfo. The flush functions
 * share one fixture, and each of its tests runs once per function, expecting 0 or an errno value
 * back.
 */
#include "platform/folder_exchange.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;

TEST(UnwrittenKib, AddsDirtyAndWritebackOrGivesNothing) {
  struct Case {
    const char* meminfo;
    std::optional<std::uint64_t> kib;
  };
  // In the first row 172 + 28 gives 200. The second row sets a real sum of 0 apart from the empty
  // result, which stands for unusable text.
  const Case cases[] = {
      {"MemTotal:       24576000 kB\nDirty:               172 kB\nWriteback:            28 kB\nWritebackTmp:          0 kB\n",
       200},
      {"Dirty: 0 kB\nWriteback: 0 kB\n", 0},
      {"MemTotal: 1 kB\nWriteback: 5 kB\n", std::nullopt},       // no Dirty line
      {"Dirty: 5 kB\nWritebackTmp: 7 kB\n", std::nullopt},       // only the other Writeback
      {"Dirty: lots kB\nWriteback: 0 kB\n", std::nullopt},       // not a number
      {"Dirty: 5 MB\nWriteback: 0 kB\n", std::nullopt},          // another unit
      {"Dirty: 99999999999999999999999 kB\nWriteback: 0 kB\n", std::nullopt},  // too large
      {"NotDirty: 5 kB\nWriteback: 0 kB\n", std::nullopt},       // Dirty only inside another name
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unwritten_kib(c.meminfo), c.kib) << c.meminfo;
}

TEST(UnwrittenKib, ReadsThisMachinesMeminfo) {
  std::ifstream in("/proc/meminfo");
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(unwritten_kib(text).has_value());
}

// Both ways of writing a folder to disk: what they flush, what they skip
// and how they fail.
class FlushToDisk : public ::testing::TestWithParam<int (*)(const std::string&)> {
 protected:
  testing::TempDir temp_;
};

TEST_P(FlushToDisk, FlushesATreeWithoutFollowingItsLinksOrOpeningItsFifos) {
  const fs::path root = temp_.path() / "staged";
  fs::create_directories(root / "css" / "deep");
  std::ofstream(root / "manifest.xml") << "<x/>";
  std::ofstream(root / "css" / "deep" / "a.css") << "a{}";
  fs::create_symlink("/nonexistent/target", root / "dangling");
  fs::create_directory_symlink("/proc", root / "outside");
  // Opening a FIFO for reading blocks until a writer comes, so a flush that opened this one would
  // hang.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(GetParam()(root.string()), 0);
}

TEST_P(FlushToDisk, FailsWithTheSystemsErrorForAMissingFolderOrALink) {
  EXPECT_EQ(GetParam()((temp_.path() / "missing").string()), ENOENT);
  fs::create_directory(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "link");
  // The link's target exists, so an error can only come from refusing the link itself; either
  // errno is accepted.
  const int error = GetParam()((temp_.path() / "link").string());
  EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
}

// flush_to_disk as the install calls it, told the size of what it wrote.
int flush_told_nothing_written(const std::string& folder) { return flush_to_disk(folder, 0); }

// The cast picks the one-argument overload, and the wrapper gives the two-argument one the same
// shape.
INSTANTIATE_TEST_SUITE_P(Ways, FlushToDisk,
                         ::testing::Values(static_cast<int (*)(const std::string&)>(&flush_to_disk),
                                           &flush_told_nothing_written, &flush_file_system, &flush_each_file));

}  // namespace
}  // namespace foldmix::platform
