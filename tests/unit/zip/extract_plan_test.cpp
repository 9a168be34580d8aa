// Which entries an extraction may write in any order: up to the first entry
// whose header or name needs the archive's order, and before any two that
// would meet in one path on a file system that folds case and Unicode.

#include "zip/extract_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foldmix::zip {
namespace {

// An entry reduced to the fields the cases vary. The defaults describe a plain file with a
// readable header, no encryption and a declared size, so a row spells out only the property it
// tests.
struct Named {
  std::string name;
  EntryKind kind = EntryKind::file;
  bool header_read = true;
  bool encrypted = false;
  bool size_declared = true;
};

// Adds the entries in list order, so an index in a row is also the entry's index in the plan. The
// name goes to add() beside the header fields.
ExtractPlan plan_of(const std::vector<Named>& entries) {
  ExtractPlan plan;
  for (const auto& named : entries) {
    PlannedEntry entry;
    entry.kind = named.kind;
    entry.header_read = named.header_read;
    entry.encrypted = named.encrypted;
    entry.size_declared = named.size_declared;
    plan.add(entry, named.name);
  }
  return plan;
}

// The name is passed on as given, so the caller writes the closing slash itself.
Named folder(std::string name) { return {.name = std::move(name), .kind = EntryKind::folder}; }

TEST(AnyOrderPrefix, EndsWhereTheArchivesOrderStartsToMatter) {
  struct Case {
    const char* what;
    std::vector<Named> entries;
    // The index of the first entry outside the prefix, which is also the number of entries inside
    // it. For a.txt, b.txt, a.txt it is 2; where nothing stops the prefix, it is the size of the
    // list.
    std::size_t end;
  };
  const Case cases[] = {
      {"folders, then their files", {folder("CSXS/"), {"CSXS/manifest.xml"}, {"index.html"}, folder("CSXS/")}, 4},
      {"files without folder entries", {{"a/b/c.txt"}, {"a/b/d.txt"}, {"a/e.txt"}}, 3},
      {"a link is written as a file", {{"a.txt"}, {.name = "link", .kind = EntryKind::link}}, 2},
      {"the same file twice", {{"a.txt"}, {"b.txt"}, {"a.txt"}}, 2},
      {"a file, then a folder of its name", {{"a"}, {"b"}, {"a/b.txt"}}, 2},
      {"a folder, then a file of its name", {folder("a/"), {"b"}, {"a"}}, 2},
      {"a file where another's parent goes", {{"x/a.txt"}, {"x"}}, 1},
      {"names differing in case", {{"Read.me"}, {"README"}, {"read.ME"}}, 2},
      {"folders differing in case", {{"Assets/a.png"}, {"assets/b.png"}}, 2},
      {"composed and decomposed accents", {{"caf\u00e9.txt"}, {"cafe\u0301.txt"}}, 1},
      {"a file where a folder with an accent goes", {{"caf\u00e9"}, {"cafe\u0301/x"}}, 1},
      {"a name with \"..\"", {{"a.txt"}, {"a/../b.txt"}, {"c.txt"}}, 1},
      {"a name with \".\"", {{"./a.txt"}}, 0},
      {"an empty part", {{"a//b.txt"}}, 0},
      {"an empty name", {{"a"}, {""}}, 1},
      {"an absolute name", {{"a"}, {"/etc/passwd"}}, 1},
      {"a folder ending in a backslash", {{"a"}, {.name = "Tools\\", .kind = EntryKind::folder}}, 1},
      {"a header read with a warning", {{"a"}, {.name = "b", .header_read = false}}, 1},
      {"an encrypted entry", {{"a"}, {.name = "b", .encrypted = true}}, 1},
      {"a file without a declared size", {{"a"}, {.name = "b", .size_declared = false}}, 1},
      {"a stop before a collision", {{"a"}, {""}, {"a"}}, 1},
      {"nothing at all", {}, 0},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
  // tells which one failed.
  for (const auto& c : cases) {
    const ExtractPlan plan = plan_of(c.entries);
    EXPECT_EQ(any_order_prefix(plan), c.end) << c.what;
  }
}

// Comparing names for collisions must not alter the stored ones: the folder keeps its closing
// slash.
TEST(AnyOrderPrefix, KeepsNamesAsTheReaderGaveThem) {
  ExtractPlan plan = plan_of({{"first"}, folder("second/")});
  // An entry without a name still takes an index, 2 here, and reads back as nullopt.
  plan.add({}, std::nullopt);
  EXPECT_EQ(plan.name(0), "first");
  EXPECT_EQ(plan.name(1), "second/");
  EXPECT_EQ(plan.name(2), std::nullopt);
  // The nameless entry ends the prefix, leaving the two before it.
  EXPECT_EQ(any_order_prefix(plan), 2u);
}

}  // namespace
}  // namespace foldmix::zip
