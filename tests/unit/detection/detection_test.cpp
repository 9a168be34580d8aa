// Illustrator detection: the three scan passes over an applications folder
// built in a temporary folder, reading Info.plist (XML, binary, hostile), the
// year rules, the filter, the JSON form and the exact log lines.

#include "detection/detection.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>

namespace foldmix::detection {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IllustratorInfo and outside the unnamed one. Failed matchers then print the three fields instead
// of raw bytes.
void PrintTo(const IllustratorInfo& info, std::ostream* out) {
  *out << "{year=" << info.year << ", version=" << info.version << ", path=" << info.path << "}";
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::write_file;

// An Info.plist whose CFBundleShortVersionString holds `version_element`
// (raw XML), or that lacks the key when there is none.
std::string info_plist(std::optional<std::string> version_element) {
  // The identifier key is there in both forms, so the dictionary is not empty even when the
  // version is left out.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist SYSTEM \"PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleIdentifier</key>\n  <string>com.example.illustrator</string>\n";
  // The element goes in unescaped, which lets a test pass an integer or an array where a string
  // belongs.
  if (version_element) xml += "  <key>CFBundleShortVersionString</key>\n  " + *version_element + "\n";
  return xml + "</dict>\n</plist>\n";
}

std::string version_plist(const std::string& version) { return info_plist("<string>" + version + "</string>"); }

// --- binary property lists put together byte by byte ------------------------

std::string big_endian(std::uint64_t value, int width) {
  // Filled from the last byte backwards: 300 in four bytes gives 00 00 01 2C. Bits that do not fit
  // the width are dropped.
  std::string out(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return out;
}

// Object 0 is the root; offsets and references are four bytes wide.
std::string binary_plist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::string table;
  for (const auto& object : objects) {
    // The offset is noted before the object is appended, so it points at the object's marker byte.
    // The first one is 8, just past the magic.
    table += big_endian(out.size(), 4);
    out += object;
  }
  // Taken before the table is appended, because the trailer has to say where the table begins.
  const std::uint64_t table_at = out.size();
  out += table;
  // The trailer is 32 bytes: six unused, the width of an offset, the width of a reference, the
  // number of objects, the index of the root and the position of the offset table.
  return out + std::string(6, '\0') + '\x04' + '\x04' + big_endian(objects.size(), 8) + big_endian(0, 8) +
         big_endian(table_at, 8);
}

// A marker byte with the object's type and count, the count following as a
// four-byte integer when it does not fit the marker.
std::string marker(unsigned type, std::uint64_t count) {
  // The low four bits hold counts up to 14, and 15 there means that an integer follows, so a count
  // of 15 already needs the long form. A 26-character ASCII string starts with 5F 12 00 00 00 1A.
  if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
  return std::string(1, static_cast<char>(type << 4 | 0x0F)) + '\x12' + big_endian(count, 4);
}

// The count is passed apart from the references, so a test can claim more entries than it writes.
// For a dictionary it counts pairs, which take two references each.
std::string container(unsigned type, std::uint64_t count, const std::vector<std::uint64_t>& refs) {
  std::string out = marker(type, count);
  for (auto ref : refs) out += big_endian(ref, 4);
  return out;
}

std::string array_of(const std::vector<std::uint64_t>& refs) { return container(0xA, refs.size(), refs); }

// The references to the keys come first, then those to the values in the same order: {1, 2} and
// {3, 4} are written as 1, 2, 3, 4 with a count of 2. Both lists must have the same length.
std::string dict_of(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) {
  std::vector<std::uint64_t> refs = keys;
  refs.insert(refs.end(), values.begin(), values.end());
  return container(0xD, keys.size(), refs);
}

// The bytes are copied unchecked, so a test can also put non-ASCII ones into a string marked as
// ASCII.
std::string ascii(std::string_view text) { return marker(0x5, text.size()) + std::string(text); }

// A dictionary with the version and a "Deep" key leading into `arrays` nested
// arrays: `arrays` + 1 levels in all.
std::string nested_binary_plist(int arrays) {
  // Object 0 is the dictionary, 1 and 2 its keys, 3 the version and 4 the first array. The
  // reference to 4 needs `arrays` to be at least 1.
  std::vector<std::string> objects = {dict_of({1, 2}, {3, 4}), ascii("CFBundleShortVersionString"), ascii("Deep"),
                                      ascii("28.0")};
  for (int i = 0; i < arrays; ++i) {
    // The array about to be added takes the index objects.size(), so its child is one further: the
    // first array is object 4 and refers to 5. The last one is empty and ends the chain.
    const std::uint64_t next = objects.size() + 1;
    objects.push_back(i + 1 < arrays ? array_of({next}) : array_of({}));
  }
  return binary_plist(objects);
}

// An array that references one shared string `refs` times.
std::string shared_leaf_plist(std::uint64_t refs) {
  // The file holds two objects, but a reader that counts a value per reference sees refs + 1 of
  // them, the array included.
  return binary_plist({container(0xA, refs, std::vector<std::uint64_t>(refs, 1)), ascii("x")});
}

// Each array refers twice to the next: 2^levels values from a few hundred bytes.
std::string doubling_plist(int levels) {
  // With three levels, object 0 refers twice to 1, object 1 twice to 2, and object 2 is empty.
  // Followed reference by reference, that is 1 + 2 + 4 = 7 values from three objects.
  std::vector<std::string> objects;
  for (int i = 0; i + 1 < levels; ++i) objects.push_back(array_of({std::uint64_t(i) + 1, std::uint64_t(i) + 1}));
  objects.push_back(array_of({}));
  return binary_plist(objects);
}

// ---------------------------------------------------------------------------

bool holds_candidate_year(const std::string& text) {
  // The same range as the year rule, whose ends are pinned further down: 2018 and 2030 count, 2017
  // and 2031 do not. It is a plain substring search, so digits inside a longer number match too.
  for (int year = 2018; year <= 2030; ++year)
    if (text.find(std::to_string(year)) != std::string::npos) return true;
  return false;
}

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of a temporary folder's name could spell a year, which
    // the year rule would pick up from every bundle path below it.
    for (int attempt = 0; attempt < 100 && (!root_ || holds_candidate_year(root_->path().string())); ++attempt)
      root_ = std::make_unique<testing::TempDir>();
    // The loop gives up after 100 names. A year in the parent folder's own path would come back
    // with each new name, and this stops the test instead of letting it compare wrong years.
    ASSERT_FALSE(holds_candidate_year(root_->path().string())) << root_->path();
    // One level below the temporary folder, so that tests can keep loose plists and link targets
    // next to it, out of reach of the scan.
    apps_ = root_->path() / "Applications";
    fs::create_directories(apps_);
    testing::captured_log().take();
  }

  const fs::path& apps() const { return apps_; }
  const fs::path& root() const { return root_->path(); }

  // Writes <applications>/<relative>/Contents/Info.plist; returns the bundle.
  fs::path add_bundle(const fs::path& relative, const std::string& plist) {
    // `relative` may have several parts, as for a bundle inside a year folder.
    const fs::path bundle = apps_ / relative;
    write_file(bundle / "Contents" / "Info.plist", plist);
    return bundle;
  }

  fs::path add_versioned_bundle(const fs::path& relative, const std::string& version) {
    return add_bundle(relative, version_plist(version));
  }

  fs::path fixed_bundle() const { return apps_ / "Adobe Illustrator 2025" / "Adobe Illustrator.app"; }

  // Everything logged since the last call, as "LEVEL message".
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const auto& record : testing::captured_log().take()) {
      // A record under another target fails the test here and still goes into the list, so the
      // comparison that follows shows it as well.
      EXPECT_EQ(record.target, logging::targets::detection) << record.message;
      lines.push_back(std::string(logging::level_text(record.level)) + " " + record.message);
    }
    return lines;
  }

  // The path is compared as text, so a test has to spell the bundle the way the scan builds it.
  static IllustratorInfo info(std::string year, std::string version, const fs::path& bundle) {
    return {std::move(year), std::move(version), bundle.string()};
  }

 private:
  // Held by pointer so that SetUp can swap the folder. The new one is created before the old one
  // is destroyed, so a retry cannot get the same name again.
  std::unique_ptr<testing::TempDir> root_;
  fs::path apps_;
};

// --- the record's JSON form ------------------------------------------------

TEST(IllustratorInfoJson, KeepsYearVersionPathOrder) {
  const IllustratorInfo record{"2024", "28.0", "/Applications/Adobe Illustrator 2024.app"};
  EXPECT_EQ(nlohmann::ordered_json(record).dump(),
            R"({"year":"2024","version":"28.0","path":"/Applications/Adobe Illustrator 2024.app"})");
  // A list converts through the same function, so the order of keys holds inside arrays too.
  EXPECT_EQ(nlohmann::ordered_json(std::vector<IllustratorInfo>{record, {"2025", "unknown", "/b"}}).dump(),
            R"([{"year":"2024","version":"28.0","path":"/Applications/Adobe Illustrator 2024.app"},)"
            R"({"year":"2025","version":"unknown","path":"/b"}])");
  // The sorting json type would put "path" first; it is not offered.
  static_assert(!std::is_constructible_v<nlohmann::json, IllustratorInfo>);
}

// --- reading one Info.plist ------------------------------------------------

TEST_F(DetectTest, ReadsXmlAndBinaryInfoPlist) {
  // The bundle path is an argument of its own. The year and the reported path come from it, not
  // from where the plist lies.
  const fs::path bundle = "/Applications/Adobe Illustrator 2024.app";
  const fs::path xml = root() / "Info.xml";
  const fs::path binary = root() / "Info.bin";
  write_file(xml, version_plist("28.0.1"));
  // Needs plistutil on the PATH. The single quotes keep a path with spaces in one piece.
  const std::string convert = "plistutil -i '" + xml.string() + "' -o '" + binary.string() + "' -f bin";
  ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
  std::ifstream in(binary, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  // Makes sure that the second round really reads the binary form, as an XML copy would pass the
  // same checks.
  ASSERT_EQ(magic, "bplist00");

  for (const auto& plist : {xml, binary}) {
    SCOPED_TRACE(plist.string());
    auto read = read_macos_info_plist(plist, bundle);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, info("2024", "28.0.1", bundle));
    EXPECT_THAT(logged(),
                ElementsAre("DEBUG Read plist: path=/Applications/Adobe Illustrator 2024.app, version=28.0.1, year=2024"));
  }
}

TEST_F(DetectTest, YearComesFromThePathBeforeTheVersion) {
  struct Case {
    const char* bundle;
    const char* version;
    const char* year;
  };
  // In 120195 the four digits from the second on spell 2019, which is enough for a match. 2017 and
  // 2031 lie just outside the range, so majors 28 and 26 decide there and give 2024 and 2022.
  const Case cases[] = {
      {"/Applications/Adobe Illustrator 2024.app", "29.0", "2024"},            // the path outranks the version
      {"/Applications/Adobe Illustrator 2019-2023.app", "23.0", "2023"},       // two years: the higher wins
      {"/Volumes/Backup 2030/Adobe Illustrator.app", "25.0", "2030"},          // anywhere in the path
      {"/Applications/Adobe Illustrator 120195.app", "25.0", "2019"},          // digits inside a longer number
      {"/Applications/Adobe Illustrator 2018.app", "28.0", "2018"},            // oldest candidate
      {"/Applications/Adobe Illustrator 2017.app", "28.0", "2024"},            // not a candidate: the version decides
      {"/Applications/Adobe Illustrator 2031.app", "26.1", "2022"},
  };
  const fs::path plist = root() / "Info.plist";
  for (const auto& c : cases) {
    write_file(plist, version_plist(c.version));
    auto read = read_macos_info_plist(plist, c.bundle);
    ASSERT_TRUE(read) << c.bundle;
    EXPECT_EQ(read->year, c.year) << c.bundle;
  }
}

TEST_F(DetectTest, YearFromTheMajorVersion) {
  // The path here has no year, so the major version decides alone. Majors 25 to 30 give the major
  // plus 1996, for example 28 + 1996 = 2024. The neighbours 24 and 31 give "unknown", as does text
  // that is not a plain number up to the first dot.
  const std::pair<const char*, const char*> cases[] = {
      {"25.0", "2021"}, {"26", "2022"}, {"27.3.1", "2023"}, {"28.0", "2024"}, {"29.2", "2025"}, {"30.0", "2026"},
      {"+28.1", "2024"},                  // a leading plus is allowed
      {"028.0", "2024"},                  // so are leading zeros
      {"24.4", "unknown"}, {"31.0", "unknown"}, {"0", "unknown"},
      {"-28.0", "unknown"}, {" 28.0", "unknown"}, {"28a.0", "unknown"}, {".28", "unknown"}, {"", "unknown"},
      {"+", "unknown"}, {"++28", "unknown"},
      {"4294967324.0", "unknown"},        // 2^32 + 28 must not wrap to 28
      {"18446744073709551644", "unknown"},  // 2^64 + 28
  };
  const fs::path plist = root() / "Info.plist";
  for (const auto& [version, year] : cases) {
    write_file(plist, version_plist(version));
    auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator.app");
    ASSERT_TRUE(read) << version;
    // The version text is kept as it was read even when it yields no year. An empty string stays
    // empty and does not become "unknown".
    EXPECT_EQ(read->version, version);
    EXPECT_EQ(read->year, year) << version;
  }
}

TEST_F(DetectTest, VersionIsUnknownWhenMissingOrNotAString) {
  // No key at all, a number, and a string one level too deep. None of them is converted or
  // searched for a version.
  const std::optional<std::string> cases[] = {std::nullopt, "<integer>28</integer>", "<array><string>28.0</string></array>"};
  const fs::path plist = root() / "Info.plist";
  for (const auto& element : cases) {
    write_file(plist, info_plist(element));
    auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator 2023.app");
    ASSERT_TRUE(read) << element.value_or("(no key)");
    // A missing version is not an error: the record is still returned, and the path supplies its
    // year.
    EXPECT_EQ(*read, info("2023", "unknown", "/Applications/Adobe Illustrator 2023.app"));
  }
  // With a year in neither place both fields end up as "unknown", and the read still succeeds.
  write_file(plist, info_plist(std::nullopt));
  auto no_year = read_macos_info_plist(plist, "/Applications/Adobe Illustrator.app");
  ASSERT_TRUE(no_year);
  EXPECT_EQ(no_year->year, "unknown");
}

TEST_F(DetectTest, VersionBytesThatAreNotUtf8AreReplaced) {
  const fs::path plist = root() / "Info.plist";
  // The byte FF cannot occur in UTF-8, and ascii() passes it through as it is.
  write_file(plist, binary_plist({dict_of({1}, {2}), ascii("CFBundleShortVersionString"), ascii("28.\xFF")}));
  auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator.app");
  ASSERT_TRUE(read) << read.error();
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The major version before the dot is
  // untouched, so the year is still found.
  EXPECT_EQ(read->version, "28.\xEF\xBF\xBD");
  EXPECT_EQ(read->year, "2024");
  // With its default error handling dump() throws on text that is not UTF-8, so the replacement
  // has to happen before the record is turned into JSON.
  EXPECT_NO_THROW(nlohmann::ordered_json(*read).dump());
}

TEST_F(DetectTest, UnreadableInfoPlistIsLoggedAndReturned) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string description;
  };
  const std::string full = version_plist("28.0");
  // The limit cases lie just past their limits. nested_binary_plist(512) has 513 levels with the
  // dictionary, and shared_leaf_plist(250000) has 250001 values with the array. The list that
  // refers to itself goes from object 0 to 1 and back to 0. The last case is nothing but spaces,
  // so its message shows that the size is judged before the content.
  const Case cases[] = {
      {"empty", "", "not an XML or binary property list"},
      {"text", "this is not a property list", "not an XML or binary property list"},
      {"truncated", full.substr(0, full.find("28.0")), "not an XML or binary property list"},
      {"old-style", "{ CFBundleShortVersionString = \"28.0\"; }", "old-style text property lists are not supported"},
      {"binary magic only", "bplist00" + std::string(40, '\x01'), "malformed binary property list"},
      {"reference past the end", binary_plist({container(0xA, 3, {1, 1})}), "malformed binary property list"},
      {"reference to a missing object", binary_plist({array_of({7})}), "malformed binary property list"},
      {"refers to itself", binary_plist({array_of({1}), array_of({0})}), "binary property list refers back to itself"},
      {"set", binary_plist({container(0xC, 1, {1}), ascii("x")}), "unsupported value type in binary property list"},
      {"too deep", nested_binary_plist(512), "property list is nested more than 512 levels deep"},
      {"too many values", shared_leaf_plist(250000), "property list holds more than 250000 values"},
      // A few hundred bytes that would expand to 2^40 values.
      {"shared references", doubling_plist(40), "property list holds more than 250000 values"},
      {"too many xml containers",
       "<?xml version=\"1.0\"?><plist version=\"1.0\">" + [] {
         // 10001 opening tags, one more than allowed and none of them closed. The expected message
         // is about the count, so the limit has to be noticed before the missing end tags are.
         std::string nest;
         for (int i = 0; i < 10001; ++i) nest += "<array>";
         return nest;
       }(),
       "property list has more than 10000 arrays and dictionaries"},
      {"over 4 MiB", std::string(kMaxInfoPlistBytes + 1, ' '), "file is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so the path in the expected message differs from case to
    // case.
    const fs::path plist = root() / c.name / "Info.plist";
    write_file(plist, c.bytes);
    const std::string expected = "Failed to read Info.plist at " + plist.string() + ": " + c.description;
    auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator 2024.app");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
    // Exactly one line, with the same text as the returned error, so a caller that logged the
    // error again would repeat it.
    EXPECT_THAT(logged(), ElementsAre("WARN " + expected));
  }
}

TEST_F(DetectTest, LimitsStillAdmitListsAtTheBoundary) {
  const fs::path plist = root() / "Info.plist";

  // 511 arrays below the dictionary make 512 levels, the deepest that is accepted. The version
  // sits next to the nested part and is still read.
  write_file(plist, nested_binary_plist(511));
  auto deepest = read_macos_info_plist(plist, "/Applications/Adobe Illustrator.app");
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->version, "28.0");

  write_file(plist, shared_leaf_plist(249999));
  // 249999 references and the array make exactly 250000 values. The root is an array, so the read
  // still fails, but with the later error, which shows that the limit was not hit.
  EXPECT_EQ(read_macos_info_plist(plist, "/a").error(), "Info.plist is not a dictionary");

  std::string padded = version_plist("28.0");
  // Brings the file to exactly the size limit. XML allows white space after the closing tag, so
  // the list stays valid.
  padded += std::string(kMaxInfoPlistBytes - padded.size(), '\n');
  write_file(plist, padded);
  auto largest = read_macos_info_plist(plist, "/Applications/Adobe Illustrator.app");
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->version, "28.0");
}

TEST_F(DetectTest, InfoPlistThatIsNotARegularFileIsRefusedWithoutBlocking) {
  const fs::path fifo = root() / "fifo" / "Info.plist";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = root() / "folder" / "Info.plist";
  // Here Info.plist is itself a folder.
  fs::create_directories(folder);

  for (const auto& plist : {fifo, folder}) {
    auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator 2024.app");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Failed to read Info.plist at " + plist.string() + ": not a regular file");
  }
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(DetectTest, TopLevelValueMustBeADictionary) {
  // All three are well-formed and contain the text 28.0, so it is the type of the root alone that
  // makes the read fail.
  const std::string cases[] = {
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>28.0</string></array></plist>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>28.0</string></plist>",
      binary_plist({array_of({1}), ascii("28.0")}),
  };
  const fs::path plist = root() / "Info.plist";
  for (const auto& bytes : cases) {
    write_file(plist, bytes);
    auto read = read_macos_info_plist(plist, "/Applications/Adobe Illustrator 2024.app");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Info.plist is not a dictionary");
    // The path appears in the log line but not in the returned error, unlike the "Failed to read"
    // messages, which carry it in both.
    EXPECT_THAT(logged(), ElementsAre("WARN Info.plist is not a dictionary at " + plist.string()));
  }
}

// --- scanning the applications folder --------------------------------------

TEST_F(DetectTest, FindsBundlesOfAllThreePassesNewestFirst) {
  // Pass 1 takes the bundles lying directly in the folder, pass 2 the fixed 2025 path, and pass 3
  // the bundles inside "Adobe Illustrator" folders.
  const fs::path named = add_versioned_bundle("Adobe Illustrator 2024.app", "28.0");
  const fs::path fixed = add_versioned_bundle("Adobe Illustrator 2025/Adobe Illustrator.app", "29.0");
  // Sorts before `named` by name, but pass 3 finds it after pass 1 found `named`.
  const fs::path folder = add_versioned_bundle("Adobe Illustrator 2024 A/Adobe Illustrator.app", "28.2");
  // "CC" is no year, so 26.5 places this one in 2022.
  const fs::path no_year = add_versioned_bundle("Adobe Illustrator CC/Adobe Illustrator.app", "26.5");
  const fs::path binary = apps() / "Adobe Illustrator 2023.app";
  write_file(binary / "Contents" / "Info.plist",
             binary_plist({dict_of({1}, {2}), ascii("CFBundleShortVersionString"), ascii("27.9")}));

  auto found = detect_illustrator(apps());
  ASSERT_TRUE(found) << found.error();
  // Sorted by year alone, newest first, with equal years left in the order of discovery. That is
  // why 28.0 stays ahead of 28.2: the versions are not compared.
  EXPECT_THAT(*found, ElementsAre(info("2025", "29.0", fixed), info("2024", "28.0", named),
                                  info("2024", "28.2", folder), info("2023", "27.9", binary),
                                  info("2022", "26.5", no_year)));
}

TEST_F(DetectTest, FixedBundleFoundTwiceIsListedOnceWhereThe2025PassFoundIt) {
  const fs::path named = add_versioned_bundle("Adobe Illustrator 2025.app", "29.2");
  const fs::path fixed = add_versioned_bundle("Adobe Illustrator 2025/Adobe Illustrator.app", "29.0");
  const fs::path beta = add_versioned_bundle("Adobe Illustrator 2025 Beta/Adobe Illustrator.app", "29.1");

  auto found = detect_illustrator(apps());
  ASSERT_TRUE(found) << found.error();
  // One year, so discovery order: pass 1, then pass 2. Pass 3 lists both
  // folders in whatever order; the fixed bundle precedes the beta only
  // because pass 2 already accepted it.
  EXPECT_THAT(*found,
              ElementsAre(info("2025", "29.2", named), info("2025", "29.0", fixed), info("2025", "29.1", beta)));
  const auto lines = logged();
  const std::string read_fixed = "DEBUG Read plist: path=" + fixed.string() + ", version=29.0, year=2025";
  // The fixed bundle is read in pass 2 and again in pass 3, and the second record is dropped as a
  // duplicate only after the read. So there are two read lines, but three installations in the
  // count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), read_fixed), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Detected 3 Illustrator installation(s) before filtering"), 1);
}

TEST_F(DetectTest, FiltersOldYearsSilentlyAndUnknownYearsWithALine) {
  // 2018 is a year the path rule recognises, yet it lies below the oldest one kept, 2019. The next
  // bundle has no year from either source.
  add_versioned_bundle("Adobe Illustrator 2018.app", "22.0");
  const fs::path unknown = add_versioned_bundle("Adobe Illustrator Next.app", "31.0");
  const fs::path kept = add_versioned_bundle("Adobe Illustrator 2019.app", "23.0");

  auto found = detect_illustrator(apps());
  ASSERT_TRUE(found) << found.error();
  EXPECT_THAT(*found, ElementsAre(info("2019", "23.0", kept)));

  std::vector<std::string> filter_lines;
  for (const auto& line : logged())
    if (line.find("Filtering") != std::string::npos || line.find("after filtering") != std::string::npos)
      filter_lines.push_back(line);
  // The 2018 bundle leaves no filter line of its own and shows only in the lower count.
  EXPECT_THAT(filter_lines, ElementsAre("DEBUG Filtering out Illustrator with unknown year at " + unknown.string(),
                                        "INFO 1 Illustrator installation(s) after filtering"));
}

TEST_F(DetectTest, CandidatesWithoutABundleOrInfoPlistLeaveNoTrace) {
  fs::create_directories(apps() / "Adobe Illustrator 2024");               // folder without the inner bundle
  fs::create_directories(apps() / "Adobe Illustrator 2023.app");           // bundle without Contents
  fs::create_directories(apps() / "Adobe Illustrator 2022.app/Contents");  // ... without Info.plist
  fs::create_directories(apps() / "Adobe Illustrator 2021/Adobe Illustrator.app/Contents");
  // The name has to start with "Adobe Illustrator" in this exact case and end in ".app". Each of
  // these three misses one of the two, although its plist is valid.
  add_versioned_bundle("Illustrator 2024.app", "28.0");                    // other names
  add_versioned_bundle("adobe illustrator 2024.app", "28.0");
  add_versioned_bundle("Adobe Illustrator 2024.app.bak", "28.0");
  // A link whose target does not exist is treated like a missing bundle.
  fs::create_symlink(root() / "nowhere", apps() / "Adobe Illustrator 2020.app");

  auto found = detect_illustrator(apps());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kNotInstalled);
  // The complete log: a missing Info.plist is passed over without a warning, while a broken one
  // gets a warning.
  EXPECT_THAT(logged(), ElementsAre("INFO Detected 0 Illustrator installation(s) before filtering",
                                    "WARN No Illustrator installations found after filtering"));
}

TEST_F(DetectTest, BrokenInfoPlistSkipsItsCandidateAfterAWarning) {
  struct Case {
    std::string plist;
    std::string warning;
  };
  const fs::path broken = apps() / "Adobe Illustrator 2024.app";
  const fs::path broken_plist = broken / "Contents" / "Info.plist";
  const Case cases[] = {
      {"<plist><dict><key>", "WARN Failed to read Info.plist at " + broken_plist.string() +
                                 ": not an XML or binary property list"},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
       "WARN Info.plist is not a dictionary at " + broken_plist.string()},
  };
  // Lies in a folder of its own, so pass 3 finds it after pass 1 has read the broken bundle. The
  // check that the warning is the first line depends on this.
  const fs::path good = add_versioned_bundle("Adobe Illustrator 2023/Adobe Illustrator.app", "27.0");
  for (const auto& c : cases) {
    write_file(broken_plist, c.plist);
    auto found = detect_illustrator(apps());
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, ElementsAre(info("2023", "27.0", good)));
    const auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.warning);
    EXPECT_THAT(lines, ::testing::Contains("INFO Detected 1 Illustrator installation(s) before filtering"));
  }
}

TEST_F(DetectTest, FolderLinksAreFollowedAndNamesThatAreNotUtf8StillMatch) {
  // Placed outside the applications folder, so the bundle can be reached through the link alone.
  // The result carries the path through the link, not that of the target.
  const fs::path elsewhere = root() / "elsewhere";
  write_file(elsewhere / "Adobe Illustrator.app/Contents/Info.plist", version_plist("30.0"));
  fs::create_symlink(elsewhere, apps() / "Adobe Illustrator 2026");
  // The returned path has U+FFFD in place of the byte FF, so it can be shown and put into JSON but
  // no longer spells the name on disk.
  add_versioned_bundle("Adobe Illustrator \xFF.app", "27.1");

  auto found = detect_illustrator(apps());
  ASSERT_TRUE(found) << found.error();
  EXPECT_THAT(*found, ElementsAre(info("2026", "30.0", apps() / "Adobe Illustrator 2026/Adobe Illustrator.app"),
                                  info("2023", "27.1", apps() / "Adobe Illustrator \xEF\xBF\xBD.app")));
}

TEST_F(DetectTest, UnlistableFolderContributesNothing) {
  // A missing folder and a regular file both count as a folder without entries: the error and the
  // log are those of an ordinary run that finds nothing.
  const fs::path cases[] = {apps() / "missing", root() / "a file"};
  write_file(root() / "a file", "not a folder");
  for (const auto& folder : cases) {
    auto found = detect_illustrator(folder);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), kNotInstalled);
    EXPECT_THAT(logged(), ElementsAre("INFO Detected 0 Illustrator installation(s) before filtering",
                                      "WARN No Illustrator installations found after filtering"));
  }
}

TEST_F(DetectTest, FixedBundleIsFoundWhenTheFolderCannotBeListed) {
  const fs::path fixed = add_versioned_bundle("Adobe Illustrator 2025/Adobe Illustrator.app", "29.0");
  add_versioned_bundle("Adobe Illustrator 2024.app", "28.0");
  // Root lists any folder, so the scan runs as an ordinary user.
  const int status = testing::run_in_child([&] {
    // Runs in a child process, so the test process keeps its own rights. The exit codes tell the
    // parent which step failed: 10 for giving up root, 11 for the detection, 12 for a wrong
    // result.
    if (!testing::drop_root_keeping(root())) return 10;
    // With execute permission alone, known paths below the folder still open but its entries
    // cannot be read. The fixed path of pass 2 needs no listing, while the 2024 bundle could be
    // found only through one.
    fs::permissions(apps(), fs::perms::owner_exec);  // enter, but not list
    auto found = detect_illustrator(apps());
    if (!found) return 11;
    return *found == std::vector<IllustratorInfo>{info("2025", "29.0", fixed)} ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DetectTest, NothingLeftAfterFilteringIsNotInstalled) {
  // One bundle is dropped for its age, the other because 16.0 maps to no year.
  add_versioned_bundle("Adobe Illustrator 2018.app", "22.0");
  add_versioned_bundle("Adobe Illustrator CS6/Adobe Illustrator.app", "16.0");

  auto found = detect_illustrator(apps());
  ASSERT_FALSE(found);
  // Spelled out instead of using kNotInstalled, which pins the wording itself. Debug mode hands
  // the same text on to its callers.
  EXPECT_EQ(found.error(), "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud.");
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "WARN No Illustrator installations found after filtering");
  // Both bundles were read and counted, so this error also covers installations that were found
  // but then filtered out.
  EXPECT_THAT(lines, ::testing::Contains("INFO Detected 2 Illustrator installation(s) before filtering"));
}

TEST_F(DetectTest, LogsEveryLineOfAFullRunInOrder) {
  const fs::path cs6 = add_versioned_bundle("Adobe Illustrator CS6.app", "16.0.3");
  const fs::path fixed = add_versioned_bundle("Adobe Illustrator 2025/Adobe Illustrator.app", "29.0");
  fs::create_directories(apps() / "Adobe Illustrator 2024");  // a pass 3 candidate without a bundle

  auto found = detect_illustrator(apps());
  ASSERT_TRUE(found) << found.error();
  EXPECT_THAT(*found, ElementsAre(info("2025", "29.0", fixed)));
  // The fixed bundle is read twice but counted and listed once, and the empty 2024 folder leaves
  // no line at all. Reading, counting, listing and filtering follow one another as separate steps,
  // so adding or moving a log call in detection means changing this list.
  EXPECT_THAT(logged(),
              ElementsAre("DEBUG Read plist: path=" + cs6.string() + ", version=16.0.3, year=unknown",
                          "DEBUG Read plist: path=" + fixed.string() + ", version=29.0, year=2025",
                          "DEBUG Read plist: path=" + fixed.string() + ", version=29.0, year=2025",
                          "INFO Detected 2 Illustrator installation(s) before filtering",
                          "DEBUG   Found: Illustrator unknown (v16.0.3) at " + cs6.string(),
                          "DEBUG   Found: Illustrator 2025 (v29.0) at " + fixed.string(),
                          "DEBUG Filtering out Illustrator with unknown year at " + cs6.string(),
                          "INFO 1 Illustrator installation(s) after filtering"));
}

}  // namespace
}  // namespace foldmix::detection
