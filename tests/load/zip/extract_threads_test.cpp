// Extraction on several threads against one: the same files and the same
// error text, whatever the archive holds and wherever its first failure is.
// Part of the load tests, which the tsan preset runs under ThreadSanitizer.

#include "zip/extract.hpp"

#include "common/text.hpp"
#include "support/crafted_zip.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace foldmix::zip {
namespace {

namespace fs = std::filesystem;
using foldmix::testing::TempDir;
using foldmix::testing::Tree;
using json = nlohmann::json;

// The extraction's threads; more than this machine may have, so that they
// take turns.
constexpr unsigned kThreads = 4;
constexpr int kToolMissing = 77;

// Larger than what is unpacked whole, so that it streams.
std::string large_text(int seed) {
  std::string text;
  for (int line = 0; text.size() < 700 * 1024; ++line) text += "<p>" + std::to_string((line * 7919 + seed) % 100003) + "</p>\n";
  return text;
}

json file(const std::string& name, const std::string& data, const char* method = "deflate") {
  return {{"name", name}, {"data", data}, {"method", method}};
}

// Entries of every kind the extraction treats apart: folders, small and
// large deflated files (one in `large_every`), stored files, bzip2 (read
// through libarchive) and symbolic links, in 40 folders.
json good_entries(int count, int large_every = 97) {
  json entries = json::array();
  for (int folder = 0; folder < 40; ++folder) entries.push_back({{"name", "d" + std::to_string(folder) + "/"}});
  for (int i = 0; static_cast<int>(entries.size()) < count; ++i) {
    const std::string name = "d" + std::to_string(i % 40) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i);
    const std::string data = "entry " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
    if (i % large_every == 0) entries.push_back(file(name + ".big", large_text(i)));
    else if (i % 13 == 0) entries.push_back(file(name + ".raw", data, "store"));
    else if (i % 31 == 0) entries.push_back(file(name + ".bz2", data, "bzip2"));
    else if (i % 251 == 0) entries.push_back({{"name", name + ".lnk"}, {"data", "../target"}, {"mode", 0120777}});
    else entries.push_back(file(name + ".txt", data));
  }
  return entries;
}

class ExtractThreads : public ::testing::Test {
 protected:
  struct Outcome {
    std::string error;  // empty on success
    Tree tree;
  };

  // Writes the archive with tests/fixtures/zip/make_crafted.py.
  void craft(json spec) {
    if (!spec.contains("writer")) spec["writer"] = "raw";
    const auto run = testing::craft_zip(spec, archive_);
    ASSERT_TRUE(run) << run.error();
    if (run->code == kToolMissing) GTEST_SKIP() << "a compressor the archive needs is not installed";
    ASSERT_TRUE(run->success());
  }

  // Into the same folder each time, so that error texts name the same
  // paths; the folder is removed again afterwards.
  Outcome extract_on(unsigned threads) {
    fs::remove_all(destination());
    fs::create_directories(destination());
    const auto result = extract_zip(archive_, destination(), {.threads = threads});
    Outcome outcome{result ? std::string() : result.error(), testing::tree_of(destination())};
    fs::remove_all(destination());
    return outcome;
  }

  // Extracts on one thread and on several; the errors must be the same, and
  // what one thread wrote must be there with the same contents. Several
  // threads may have written more, beyond a failure found while writing.
  Outcome expect_same_on_any_thread_count() {
    const Outcome one = extract_on(1);
    const Outcome many = extract_on(kThreads);
    EXPECT_EQ(many.error, one.error);
    for (const auto& [path, what] : one.tree) {
      const auto found = many.tree.find(path);
      if (found == many.tree.end()) ADD_FAILURE() << path << " is missing";
      else EXPECT_EQ(found->second, what) << path;
    }
    if (one.error.empty()) {
      EXPECT_EQ(many.tree.size(), one.tree.size());
    }
    return many;
  }

  fs::path destination() const { return temp_.path() / "out"; }
  std::string in_destination(std::string_view name) const {
    return path_text(destination() / fs::path(std::string(name)));
  }

  TempDir temp_;
  const fs::path archive_ = temp_.path() / "package.zip";
};

TEST_F(ExtractThreads, ManyEntriesOfEveryKindComeOutAsOnOneThread) {
  craft({{"entries", good_entries(2000)}});
  const Outcome outcome = expect_same_on_any_thread_count();
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.tree.at("d5/s2/f5.txt"), testing::file_item("entry 5xxxxx"));
  EXPECT_EQ(outcome.tree.at("d17/s1/f97.big"), testing::file_item(large_text(97)));
  EXPECT_EQ(outcome.tree.at("d11/s2/f251.lnk"), testing::file_item("../target"));
}

TEST_F(ExtractThreads, ArchivesTheDirectReaderDoesNotTakeComeOutAsOnOneThread) {
  const struct {
    const char* what;
    json spec;
  } cases[] = {
      {"bytes before the archive", {{"prepend", "#!/bin/sh\nexit 0\n"}, {"entries", good_entries(400)}}},
      {"directory in reverse order", {{"reverse_directory", true}, {"entries", good_entries(400)}}},
      {"written by zipfile", {{"writer", "zipfile"}, {"entries", {file("a.txt", "a"), file("b/c.txt", large_text(1))}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    craft(c.spec);
    const Outcome outcome = expect_same_on_any_thread_count();
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(outcome.tree.empty());
  }
}

TEST_F(ExtractThreads, TheFirstFailingEntryInTheArchiveDecidesTheError) {
  constexpr int kGood = 600;
  const json bad_crc = {{"name", "late/bad.txt"}, {"data", "hello"}, {"method", "deflate"}, {"crc", 0x12345678}};
  const json bad_large = {{"name", "late/bad.big"}, {"data", large_text(5)}, {"method", "deflate"}, {"crc", 0x12345678}};
  const json bad_stream = {{"name", "late/broken.txt"}, {"data", "not deflate data"}, {"method", 8}};
  const json short_size = {{"name", "late/short.txt"}, {"data", "longer than said"}, {"size", 4}};
  const json unsafe = {{"name", "../escaped.txt"}, {"data", "x"}};
  const json shrunk = {{"name", "late/shrunk.txt"}, {"data", "shrunk"}, {"method", 1}};
  const json folder_over_file = file("d3/s0/f3.txt/inner.txt", "x");

  const struct {
    const char* what;
    std::vector<std::pair<int, json>> bad;  // inserted before the good entry of that index
    std::string error;                      // "{at}" stands for the entry's path in the destination
    std::string at;
  } cases[] = {
      {"a small entry's CRC", {{500, bad_crc}}, "Failed to write file {at}: ZIP bad CRC: 0x3610a686 should be 0x12345678",
       "late/bad.txt"},
      {"a large entry's CRC", {{500, bad_large}}, "Failed to write file {at}: ZIP bad CRC: 0x", "late/bad.big"},
      {"damaged data", {{500, bad_stream}}, "Failed to write file {at}: ZIP decompression failed (-3)", "late/broken.txt"},
      {"a size below the data", {{500, short_size}},
       "Failed to write file {at}: the entry unpacks to more bytes than its header declares", "late/short.txt"},
      {"an unsafe name", {{500, unsafe}}, "Invalid path in archive entry 500", ""},
      {"an unsupported method", {{500, shrunk}}, "Failed to read archive entry 500: Unsupported ZIP compression method (1: shrinking)", ""},
      {"a folder where an earlier entry put a file", {{500, folder_over_file}},
       "Failed to create parent directory {at}: Not a directory", "d3/s0/f3.txt"},
      {"the earlier of two", {{300, unsafe}, {550, bad_crc}}, "Invalid path in archive entry 300", ""},
      {"the earlier of two, found while writing", {{300, bad_crc}, {550, unsafe}},
       "Failed to write file {at}: ZIP bad CRC: 0x3610a686 should be 0x12345678", "late/bad.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json entries = good_entries(kGood, 500);
    for (auto bad = c.bad.rbegin(); bad != c.bad.rend(); ++bad) entries.insert(entries.begin() + bad->first, bad->second);
    craft({{"entries", entries}});
    const Outcome outcome = expect_same_on_any_thread_count();
    std::string expected = c.error;
    if (const auto at = expected.find("{at}"); at != std::string::npos) expected.replace(at, 4, in_destination(c.at));
    EXPECT_TRUE(outcome.error.starts_with(expected)) << outcome.error;
    EXPECT_FALSE(fs::exists(temp_.path() / "escaped.txt"));
  }
}

}  // namespace
}  // namespace foldmix::zip
