// Entry names as a macOS volume compares them, and the entries of a plan
// that such a volume would put on one file or folder.

#include "zip/name_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::zip {
namespace {

using namespace std::string_literals;

// Only the equality of keys matters here: a row marked true is a pair that such a volume takes for
// one name.
TEST(NameKey, FoldsCaseAndUnicodeFormOnly) {
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool same;
  };
  // The \xff literals are split before the A because a hex escape takes in every hex digit that
  // follows, and A is one.
  const Case cases[] = {
      {"ASCII case", "js/Main.js", "js/main.js", true},
      {"composed and decomposed e acute", "caf\u00e9", "cafe\u0301", true},
      {"upper case composed, lower case decomposed", "\u00c9t\u00e9", "e\u0301te\u0301", true},
      {"sharp s folds fully, to ss", "Stra\u00dfe", "STRASSE", true},
      {"the Kelvin sign is a K", "\u212a", "k", true},
      {"Greek capital and small sigma", "\u03a3", "\u03c3", true},
      {"a longer extension", "a.js", "a.JS2", false},
      {"an accent is no case", "\u00e9", "e", false},
      {"different letters", "a", "b", false},
      {"a name that is not UTF-8 is kept as it is", "\xff" "A", "\xff" "A", true},
      {"and so is not folded", "\xff" "A", "\xff" "a", false},
      {"a lone continuation byte", "\x80", "\x80", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_key(c.a) == name_key(c.b), c.same) << c.what;
  }
}

TEST(NameKey, IsTheDecomposedCaseFoldedForm) {
  EXPECT_EQ(name_key("Index.HTML"), "index.html");
  // The s suffix keeps all three bytes; a plain literal would end at the zero byte, and the check
  // would miss whatever follows it.
  EXPECT_EQ(name_key("A\0B"s), "a\0b"s);
  EXPECT_EQ(name_key("Caf\u00c9"), "cafe\u0301");
  EXPECT_EQ(name_key("\u00c5ngstr\u00f6m"), "a\u030angstro\u0308m");
  EXPECT_EQ(name_key("\xc3"), "\xc3");  // a cut sequence is not UTF-8
}

struct Named {
  std::optional<std::string> name;
  bool folder = false;
};

// Entries are added in list order, so the indexes in an expected clash are positions in the row's
// list.
ExtractPlan plan_of(const std::vector<Named>& entries) {
  ExtractPlan plan;
  for (const Named& named : entries) {
    PlannedEntry entry;
    // The kind comes from the flag alone; a slash at the end of the name does not set it.
    entry.kind = named.folder ? EntryKind::folder : EntryKind::file;
    plan.add(entry, named.name);
  }
  return plan;
}

Named folder(std::string name) { return {std::move(name), true}; }

TEST(FirstNameClash, FindsTheFirstTwoEntriesThatWouldLandOnOneFileOrFolder) {
  struct Case {
    const char* what;
    std::vector<Named> entries;
    // Without a value when no clash is expected. In the row with Read.me, entries 0 and 3 clash
    // and so do 2 and 4; the pair 0 and 3 is expected, as it is complete first.
    std::optional<NameClash> clash;
  };
  const Case cases[] = {
      {"files differing in case",
       {{"CSXS/manifest.xml"}, {"js/Main.js"}, {"js/main.js"}},
       NameClash{1, 2, "js/Main.js", "js/main.js", true}},
      {"composed and decomposed accents",
       {{"caf\u00e9.txt"}, {"cafe\u0301.txt"}},
       NameClash{0, 1, "caf\u00e9.txt", "cafe\u0301.txt", true}},
      {"a file and a folder of one folded name",
       {{"a/B"}, folder("a/b/")},
       NameClash{0, 1, "a/B", "a/b", true}},
      {"a file where another entry's folder goes", {{"a/B"}, {"a/b/c.txt"}}, NameClash{0, 1, "a/B", "a/b", false}},
      {"two spellings of one folder", {{"A/x"}, {"a/y"}}, NameClash{0, 1, "A", "a", false}},
      {"a folder entry, then another spelling of it", {folder("Assets/"), {"assets/b.png"}},
       NameClash{0, 1, "Assets", "assets", false}},
      {"the first pair in the archive's order",
       {{"Read.me"}, {"other"}, {"x/y"}, {"READ.ME"}, {"X/y"}},
       NameClash{0, 3, "Read.me", "READ.ME", true}},
      {"names compared after \".\" and \"..\" are resolved",
       {{"a/./B"}, {"c/../a/b"}},
       NameClash{0, 1, "a/B", "a/b", true}},
      {"a folder repeated as its files imply it", {folder("CSXS/"), {"CSXS/manifest.xml"}, folder("CSXS/")}, std::nullopt},
      {"one file given twice", {{"d.txt"}, {"d.txt"}}, std::nullopt},
      {"names that stay distinct", {{"a.js"}, {"a.JS2"}, {"\u00e9"}, {"e"}}, std::nullopt},
      {"one name under folders of different names", {{"A/x"}, {"B/X"}}, std::nullopt},
      {"a name that leaves the destination", {{"../X"}, {"x"}}, std::nullopt},
      {"a file name that names no file", {{"a/b/.."}, {"A"}}, std::nullopt},
      {"an entry without a name", {{std::nullopt}, {"a"}}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto clash = first_name_clash(plan_of(c.entries));
    // Stops the test on a mismatch, so past this line either both optionals hold a clash or
    // neither does, and the check below covers both.
    ASSERT_EQ(clash.has_value(), c.clash.has_value()) << c.what;
    if (!clash) continue;
    EXPECT_EQ(clash->first, c.clash->first) << c.what;
    EXPECT_EQ(clash->second, c.clash->second) << c.what;
    // Paths are expected resolved and without a closing slash: a/./B is reported as a/B, and the
    // folder a/b/ as a/b.
    EXPECT_EQ(clash->first_path, c.clash->first_path) << c.what;
    EXPECT_EQ(clash->second_path, c.clash->second_path) << c.what;
    // True when both paths are the entries' full names. For a/B and a/b/c.txt it is false, since
    // a/b is only a leading folder of the second.
    EXPECT_EQ(clash->whole_names, c.clash->whole_names) << c.what;
  }
}

}  // namespace
}  // namespace foldmix::zip
