// ZIP extraction: archives written by the real tools (zip, bsdtar, Python's
// zipfile) and crafted byte by byte by tests/fixtures/zip/make_crafted.py,
// each checked for the exact result, the log lines and what is on disk. The
// table of cases unpacks through the installer's unpack_package, as an
// install does, so that each case checks the lines it logs too.

#include "zip/extract.hpp"

#include "common/text.hpp"
#include "installer/package_archive.hpp"
#include "logging/targets.hpp"
#include "support/build_paths.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace foldmix::zip {
namespace {

namespace fs = std::filesystem;
using foldmix::testing::captured_log;
using foldmix::testing::run_in_child;
using foldmix::testing::file_item;
using foldmix::testing::kDir;
using foldmix::testing::TempDir;
using foldmix::testing::Tree;
using foldmix::testing::tree_of;
using json = nlohmann::json;
using namespace std::string_literals;
using namespace std::string_view_literals;

// Exit status of make_crafted.py when a compressor it needs is missing.
constexpr int kToolMissing = 77;

// The script is called with two arguments, the archive to write and the JSON file that describes
// it.
const fs::path kCraftScript = testing::fixtures_dir() / "zip" / "make_crafted.py";

using testing::write_file;

// Runs a program in `folder` with its standard output discarded.
int run(const std::vector<std::string>& argv, const fs::path& folder) {
  // As in a shell, 126 means the folder could not be entered and 127 that the program could not be
  // started. Neither equals kToolMissing, so a missing zip or bsdtar fails its case instead of
  // skipping it.
  return run_in_child([&] {
    if (::chdir(folder.c_str()) != 0) return 126;
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    // execvp wants a null-terminated array of non-const pointers. It does not change the strings,
    // and they live in argv until the exec replaces the process image.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails, since a successful call does not return.
    return 127;
  });
}

// The tree of the destination's parent: the destination itself and what lies
// in it, so that anything written next to it shows up too.
Tree in_dest(const Tree& items) {
  // The destination is listed even for no items, so in_dest({}) means an existing empty folder,
  // while a plain empty Tree means the destination was never created.
  Tree result{{"dest", kDir}};
  for (const auto& [path, what] : items) result["dest/" + path] = what;
  return result;
}

// Long enough to come out of the reader in several blocks. Made when the
// cases are listed, in every process: written in place.
const std::string& long_text() {
  // A static inside the function is built on first use, so kPluginTree can call this while the
  // file's own constants are still being initialized.
  static const std::string text = [] {
    constexpr std::size_t kSize = 1024 * 1024;
    std::string lines;
    // The loop may pass kSize by part of one line. A line has at most 8 + 6 + 5 = 19 characters,
    // so 32 spare bytes avoid a reallocation at the end.
    lines.reserve(kSize + 32);
    char number[16];
    for (int line = 0; lines.size() < kSize; ++line) {
      const auto end = std::to_chars(number, number + sizeof number, line * 7919 % 100003).ptr;
      lines.append("<p>line ").append(number, end).append("</p>\n");
    }
    return lines;
  }();
  return text;
}

// A scratch folder: work/ holds the sources and the archive, out/dest is the
// destination (not created beforehand), outside/ must stay as it is.
class Workspace {
 public:
  // The members are already set when this body runs. The destination is left out on purpose:
  // whether an extraction creates it is part of what the cases check.
  Workspace() {
    fs::create_directories(work);
    fs::create_directories(out);
    write_file(outside / "target.txt", "original");
  }

  // Members are initialized in the order they are declared, and each path is built from an earlier
  // one: temp has to stay first, work before archive and sources, and out before dest.
  const TempDir temp;
  const fs::path work = temp.path() / "work";
  const fs::path archive = work / "test.zip";
  const fs::path out = temp.path() / "out";
  const fs::path dest = out / "dest";
  const fs::path outside = temp.path() / "outside";
  const fs::path sources = work / "src";

  // The writer is "zipfile" for Python's own module or "raw" for records laid out by the script,
  // which can hold names, methods and checksums an ordinary tool would not write. The script's
  // exit status is returned unchanged, so that kToolMissing reaches the test and skips the case.
  int craft(const std::string& writer, const json& entries) const {
    const fs::path spec = work / "spec.json";
    write_file(spec, json{{"writer", writer}, {"entries", entries}}.dump());
    return run({"python3", kCraftScript.string(), archive.string(), spec.string()}, work);
  }
  // Runs inside the sources folder, so the entries get relative names. The archive lies one level
  // up, in work/, and cannot end up packing itself. The options must come before the archive's
  // path.
  int zip(std::vector<std::string> options) const {
    std::vector<std::string> argv{"zip", "-q", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {archive.string(), "."});
    return run(argv, sources);
  }
  // The paths are named one by one instead of as ".", so a case decides which entries are stored
  // and under which names. The sources folder must already exist, as it is the working directory.
  int bsdtar(std::vector<std::string> options, std::vector<std::string> paths) const {
    std::vector<std::string> argv{"bsdtar", "-c", "-f", archive.string(), "--format", "zip"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), paths.begin(), paths.end());
    return run(argv, sources);
  }
  void source(const std::string& path, std::string_view text) const { write_file(sources / path, text); }
};

// The sources most tool-made archives hold: four entries with the folder.
void write_plugin_sources(const Workspace& ws) {
  ws.source("CSXS/manifest.xml", "<manifest/>");
  // The long text takes several reads and the empty file takes none, so one archive covers both
  // ends of the copying loop.
  ws.source("index.html", long_text());
  ws.source("empty.txt", "");
}
// Three paths but four entries: bsdtar descends into CSXS and stores the manifest along with the
// folder.
const std::vector<std::string> kPluginSources = {"CSXS", "index.html", "empty.txt"};
// The keys already carry the "dest/" prefix, so a case that adds to a copy of this tree must write
// the prefix itself.
const Tree kPluginTree = in_dest({
    {"CSXS", kDir},
    {"CSXS/manifest.xml", file_item("<manifest/>")},
    {"index.html", file_item(long_text())},
    {"empty.txt", file_item("")},
});

// An entry name `parts` parts long: the folders "a", then the file "f".
std::string nested_name(std::size_t parts) {
  // The file counts as a part, which is why the loop starts at 1: nested_name(3) is "a/a/f" and
  // nested_name(1) is just "f".
  std::string name;
  for (std::size_t i = 1; i < parts; ++i) name += "a/";
  return name + "f";
}

// What that entry unpacks to, holding "deep".
Tree nested_tree(std::size_t parts) {
  Tree tree{{"dest", kDir}};
  std::string path = "dest";
  // The subscript extends the path and uses the result as the key, so each round records one more
  // folder level. For three parts that gives dest/a and dest/a/a, and the file is then dest/a/a/f.
  for (std::size_t i = 1; i < parts; ++i) tree[path += "/a"] = kDir;
  tree[path + "/f"] = file_item("deep");
  return tree;
}

// One archive and everything its extraction must leave behind. A field left out is still checked:
// with no `expected`, the destination's parent must be empty afterwards, so a failing case without
// it claims that nothing was written, not even the destination folder.
struct Case {
  std::string name;
  // Writes ws.archive; returns the tool's exit status.
  std::function<int(const Workspace&)> make;
  // What lies in the destination before the extraction.
  std::function<void(const Workspace&)> prepare = [](const Workspace&) {};
  // Empty on success; "{dest}" stands for the destination's text, "{archive}"
  // for the archive's.
  std::string error;
  // The destination's parent afterwards.
  Tree expected;
  // The entry count logged once the archive's directory is read.
  size_t entries = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The paths lie in a temporary folder and are known only once the Workspace exists, so the table
// holds markers. Only the first occurrence of each marker is replaced, which means an expected
// message may use each one once.
std::string with_dest(std::string text, const Workspace& ws) {
  for (const auto& [marker, path] : {std::pair{"{dest}"s, &ws.dest}, std::pair{"{archive}"s, &ws.archive}})
    if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), path_text(*path));
  return text;
}

// Decides from the expected text which log line the case must produce. "Failed to read archive
// entry 1" does not match, because by then the entries have been counted; an empty text, meaning
// success, does not match either.
bool fails_before_entries(const std::string& error) {
  return error.starts_with("Failed to open ZXP file") || error.starts_with("Failed to read ZXP archive");
}

// Changes the last byte of the `nth` occurrence of a record signature.
void damage(const fs::path& archive, const std::string& signature, int nth = 1) {
  std::string bytes = testing::file_text(archive);
  // With nth = 1 the first hit is kept and the loop does not run; with nth = 2 it moves on once.
  size_t at = bytes.find(signature);
  while (--nth > 0) at = bytes.find(signature, at + 1);
  ASSERT_NE(at, std::string::npos);
  // The byte is replaced, not removed, so every offset stored in the archive still holds and the
  // signature is the only thing wrong: PK\x01\x02 becomes PK\x01\x09.
  bytes[at + signature.size() - 1] = '\x09';
  write_file(archive, bytes);
}

// Sets the "encrypted" flag of the `nth` entry (from 0) in its local header
// and its central-directory record, leaving its data as it is.
int mark_encrypted(const fs::path& archive, int nth) {
  std::string bytes = testing::file_text(archive);
  // The flags sit at offset 6 of a local header and at 8 of a central-directory record, which has
  // one more two-byte version field before them. Both copies are changed so that the two records
  // agree.
  for (const auto& [signature, flags_at] : {std::pair{"PK\x03\x04"s, 6}, std::pair{"PK\x01\x02"s, 8}}) {
    size_t at = bytes.find(signature);
    // Hits are counted over the whole file, entry data included, so the archive's data must not
    // contain these signatures itself.
    for (int skipped = 0; skipped < nth && at != std::string::npos; ++skipped) at = bytes.find(signature, at + 1);
    // The nonzero status makes the case fail as an archive that could not be made.
    if (at == std::string::npos) return 1;
    // Bit 0 of the flags means encrypted. OR leaves the other bits as they are, and the cast is
    // needed because the operation yields an int.
    bytes[at + flags_at] = static_cast<char>(bytes[at + flags_at] | 0x01);
  }
  write_file(archive, bytes);
  return 0;
}

// A relative target is resolved from the link's own folder. Both out/dest and work/src lie two
// levels below the scratch folder, so "../../outside" leads from either one to the real outside/
// folder, and a write that followed the link would be seen there.
void plant_link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// Designated initializers must follow the order of the fields in Case: name, make, prepare, error,
// expected, entries.
std::vector<Case> cases() {
  return {
      {.name = "ZipDeflate",
       .make = [](const Workspace& ws) { write_plugin_sources(ws); return ws.zip({}); },
       .expected = kPluginTree,
       .entries = 4},
      {.name = "ZipSymbolicLinksBecomePlainFiles",
       .make =
           [](const Workspace& ws) {
             ws.source("CSXS/manifest.xml", "<manifest/>");
             plant_link("CSXS/manifest.xml", ws.sources / "inside");
             plant_link("../../outside/target.txt", ws.sources / "escape");
             // With -y zip stores the links themselves instead of the files they lead to. Each
             // link then unpacks to a plain file holding its target's text, so not even "escape"
             // can redirect a later write.
             return ws.zip({"-y"});
           },
       .expected = in_dest({{"CSXS", kDir},
                            {"CSXS/manifest.xml", file_item("<manifest/>")},
                            {"inside", file_item("CSXS/manifest.xml")},
                            {"escape", file_item("../../outside/target.txt")}}),
       .entries = 4},
      {.name = "BsdtarDeflate",
       .make = [](const Workspace& ws) { write_plugin_sources(ws); return ws.bsdtar({}, kPluginSources); },
       .expected = kPluginTree,
       .entries = 4},
      {.name = "BsdtarStore",
       .make =
           [](const Workspace& ws) {
             write_plugin_sources(ws);
             plant_link("CSXS/manifest.xml", ws.sources / "inside");
             // Copied because the shared list is const and other cases use it. The link makes the
             // fifth entry.
             auto paths = kPluginSources;
             paths.push_back("inside");
             return ws.bsdtar({"--options", "zip:compression=store"}, paths);
           },
       .expected = [] {
         Tree expected = kPluginTree;
         expected["dest/inside"] = file_item("CSXS/manifest.xml");
         return expected;
       }(),
       .entries = 5},
      {.name = "PythonBzip2",
       .make =
           [](const Workspace& ws) {
             // A name ending in a slash and given without data makes a folder entry, so the count
             // is three here. The cases that leave the folder out count two and still expect CSXS,
             // created as the file's parent.
             return ws.craft("zipfile", {{{"name", "CSXS/"}},
                                         {{"name", "CSXS/manifest.xml"}, {"data", "<bzip2/>"}, {"method", "bzip2"}},
                                         {{"name", "index.html"}, {"data", long_text()}, {"method", "bzip2"}}});
           },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("<bzip2/>")}, {"index.html", file_item(long_text())}}),
       .entries = 3},
      {.name = "PythonLzma",
       .make =
           [](const Workspace& ws) {
             return ws.craft("zipfile", {{{"name", "CSXS/manifest.xml"}, {"data", "<lzma/>"}, {"method", "lzma"}},
                                         {{"name", "index.html"}, {"data", long_text()}, {"method", "lzma"}}});
           },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("<lzma/>")}, {"index.html", file_item(long_text())}}),
       .entries = 2},
      {.name = "CraftedXz",
       .make =
           [](const Workspace& ws) {
             // Python's zipfile has no xz method, so the raw writer lays out these records.
             return ws.craft("raw", {{{"name", "CSXS/manifest.xml"}, {"data", "<xz/>"}, {"method", "xz"}},
                                     {{"name", "index.html"}, {"data", long_text()}, {"method", "xz"}}});
           },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("<xz/>")}, {"index.html", file_item(long_text())}}),
       .entries = 2},
      {.name = "CraftedZstandard",
       .make =
           [](const Workspace& ws) {
             return ws.craft("raw", {{{"name", "CSXS/manifest.xml"}, {"data", "<zstd/>"}, {"method", "zstd"}},
                                     {{"name", "index.html"}, {"data", long_text()}, {"method", "zstd"}}});
           },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("<zstd/>")}, {"index.html", file_item(long_text())}}),
       .entries = 2},
      {.name = "Utf8NamesWhateverTheLocale",
       .make =
           [](const Workspace& ws) {
             // zipfile sets the UTF-8 flag for names outside ASCII, so the reader can decode this
             // one without help from the locale. The accents are already composed, so the name
             // comes out as it was written.
             return ws.craft("zipfile", {{{"name", "caf\u00e9/na\u00efve.txt"}, {"data", "utf-8"}}});
           },
       .expected = in_dest({{"caf\u00e9", kDir}, {"caf\u00e9/na\u00efve.txt", file_item("utf-8")}}),
       .entries = 1},
      {.name = "FileWithoutFolderEntry",
       .make = [](const Workspace& ws) { return ws.craft("zipfile", {{{"name", "CSXS/manifest.xml"}, {"data", "m"}}}); },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("m")}}),
       .entries = 1},
      {.name = "DotDotThatStaysInside",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "a/../b.txt"}, {"data", "b"}}}); },
       .expected = in_dest({{"a", kDir}, {"b.txt", file_item("b")}}),
       .entries = 1},
      {.name = "LaterEntryOfTheSameNameWins",
       .make =
           [](const Workspace& ws) {
             // The second text is shorter than the first, so leftover bytes would show if the file
             // were rewritten without being truncated.
             return ws.craft("raw", {{{"name", "d.txt"}, {"data", "first, and longer"}},
                                     {{"name", "d.txt"}, {"data", "second"}}});
           },
       .expected = in_dest({{"d.txt", file_item("second")}}),
       .entries = 2},
      // libarchive gives names flagged as UTF-8 in their composed form (NFC),
      // so two forms of one name are one name, written again as any other.
      {.name = "Utf8NamesInTwoUnicodeFormsAreOneName",
       .make =
           [](const Workspace& ws) {
             // The same pair of names written by the raw writer is refused, in
             // NamesDifferingOnlyInUnicodeForm. The UTF-8 flag, which zipfile sets, makes the
             // difference.
             return ws.craft("zipfile", {{{"name", "caf\u00e9.txt"}, {"data", "composed"}},
                                         {{"name", "cafe\u0301.txt"}, {"data", "decomposed"}}});
           },
       .expected = in_dest({{"caf\u00e9.txt", file_item("decomposed")}}),
       .entries = 2},
      {.name = "ExistingFilesOverwrittenAndOthersKept",
       .make =
           [](const Workspace& ws) {
             return ws.craft("raw", {{{"name", "CSXS/"}}, {{"name", "CSXS/manifest.xml"}, {"data", "new"}}});
           },
       .prepare =
           [](const Workspace& ws) {
             // Longer than the "new" that replaces it, so this also checks truncation. The other
             // two files are in no entry and must survive: an extraction adds to the destination
             // and does not clear it.
             write_file(ws.dest / "CSXS/manifest.xml", "old and longer");
             write_file(ws.dest / "CSXS/old.txt", "kept");
             write_file(ws.dest / "keep.txt", "kept");
           },
       .expected = in_dest({{"CSXS", kDir},
                            {"CSXS/manifest.xml", file_item("new")},
                            {"CSXS/old.txt", file_item("kept")},
                            {"keep.txt", file_item("kept")}}),
       .entries = 2},
      // libarchive turns backslashes into slashes in names.
      {.name = "FolderEntryEndingInBackslash",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "Tools\\"}}}); },
       .expected = in_dest({{"Tools", kDir}}),
       .entries = 1},
      // libarchive cuts a name at its first NUL; what is left is checked as any name.
      {.name = "NameCutAtNul",
       .make =
           [](const Workspace& ws) {
             // The s suffix keeps the whole literal. Converted from a plain C string, the name
             // would already end at the NUL and the part behind it would not reach the archive.
             return ws.craft("raw", {{{"name", "safe.txt\0/../../../escaped"s}, {"data", "s"}}});
           },
       .expected = in_dest({{"safe.txt", file_item("s")}}),
       .entries = 1},
      {.name = "EmptyArchive",
       .make = [](const Workspace& ws) { return ws.craft("zipfile", json::array()); },
       .expected = {},
       .entries = 0},

      {.name = "MissingArchive",
       .make = [](const Workspace&) { return 0; },
       .error = "Failed to open ZXP file {archive}: No such file or directory"},
      {.name = "NotAZipArchive",
       .make = [](const Workspace& ws) { write_file(ws.archive, "<html>not an archive</html>"); return 0; },
       .error = "Failed to read ZXP archive: Unrecognized archive format"},
      {.name = "TruncatedArchive",
       .make =
           [](const Workspace& ws) {
             write_plugin_sources(ws);
             const int status = ws.zip({});
             // A ZIP is found by the end record after its central directory. Halving the file cuts
             // that off, so the format is no longer recognized, although the first local headers
             // are intact.
             fs::resize_file(ws.archive, fs::file_size(ws.archive) / 2);
             return status;
           },
       .error = "Failed to read ZXP archive: Unrecognized archive format"},
      // libarchive looks for the directory's first record from where it
      // should start; with that record damaged it finds the next one, or with
      // a single entry the end record and no entries at all.
      {.name = "DamagedFirstDirectoryRecord",
       .make =
           [](const Workspace& ws) {
             const int status =
                 ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}}, {{"name", "second.txt"}, {"data", "2"}}});
             damage(ws.archive, "PK\x01\x02");
             return status;
           },
       .error = "Failed to read ZXP archive: Damaged Zip archive"},
      {.name = "DamagedOnlyDirectoryRecord",
       .make =
           [](const Workspace& ws) {
             const int status = ws.craft("raw", {{{"name", "only.txt"}, {"data", "1"}}});
             damage(ws.archive, "PK\x01\x02");
             return status;
           },
       .error = "Failed to read ZXP archive: Damaged central directory"},
      {.name = "DamagedLaterDirectoryRecord",
       .make =
           [](const Workspace& ws) {
             const int status =
                 ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}}, {{"name", "second.txt"}, {"data", "2"}}});
             // The first record stays readable, so the reader gets into the directory and fails on
             // its way through it. That gives a different message from damage to the first record.
             damage(ws.archive, "PK\x01\x02", 2);
             return status;
           },
       .error = "Failed to read ZXP archive: Invalid central directory signature"},
      // Every header is read before anything is written.
      {.name = "DamagedLocalHeader",
       .make =
           [](const Workspace& ws) {
             const int status =
                 ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}}, {{"name", "second.txt"}, {"data", "2"}}});
             // Only the second entry is damaged, and still first.txt must not appear: the case
             // sets no expected tree, so the destination may not even exist.
             damage(ws.archive, "PK\x03\x04", 2);
             return status;
           },
       .error = "Failed to read ZXP archive: Damaged Zip archive"},

      {.name = "DotDotClimbingOut",
       .make =
           [](const Workspace& ws) {
             // Unlike a damaged header, a climbing name is refused only when its turn comes.
             // Entries 0 and 1 are therefore on disk, last.txt is not, and the count of four has
             // already been logged.
             return ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}},
                                     {{"name", "CSXS/"}},
                                     {{"name", "../escaped.txt"}, {"data", "x"}},
                                     {{"name", "last.txt"}, {"data", "never"}}});
           },
       .error = "Invalid path in archive entry 2",
       .expected = in_dest({{"first.txt", file_item("1")}, {"CSXS", kDir}}),
       .entries = 4},
      {.name = "DotDotClimbingOutDeeper",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "a/b/../../../escaped/"}}}); },
       .error = "Invalid path in archive entry 0",
       .expected = {},
       .entries = 1},
      {.name = "NameSixtyFourPartsDeep",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", nested_name(64)}, {"data", "deep"}}}); },
       .expected = nested_tree(64),
       .entries = 1},
      // A name deeper than that is refused with the headers, before anything
      // is written: ".." parts count, as steps of the walk.
      {.name = "NameSixtyFivePartsDeep",
       .make =
           [](const Workspace& ws) {
             // 64 folders and the file make 65 parts, one over the limit. The sound first entry
             // shows that the check comes before any writing.
             return ws.craft("raw",
                             {{{"name", "first.txt"}, {"data", "1"}}, {{"name", nested_name(65)}, {"data", "x"}}});
           },
       .error = "Failed to read ZXP archive: archive entry 1 is nested more than 64 levels deep"},
      {.name = "NameThirtyTwoThousandPartsDeep",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", nested_name(32'000)}, {"data", "x"}}}); },
       .error = "Failed to read ZXP archive: archive entry 0 is nested more than 64 levels deep"},
      {.name = "NameClimbingBackAndForth",
       .make =
           [](const Workspace& ws) {
             // The name never leads deeper than a/f, but it has 1 + 32 * 2 + 1 = 66 parts. It is
             // the number of parts that is limited, not the depth reached.
             std::string name = "a/";
             for (int i = 0; i < 32; ++i) name += "../a/";
             return ws.craft("raw", {{{"name", name + "f"}, {"data", "x"}}});
           },
       .error = "Failed to read ZXP archive: archive entry 0 is nested more than 64 levels deep"},
      // Names a macOS volume takes as one are refused on every system, with
      // the headers, before anything is written.
      {.name = "NamesDifferingOnlyInCase",
       .make =
           [](const Workspace& ws) {
             // On a volume that folds case the third entry would replace the data of the second.
             // The message quotes both names as the archive spells them.
             return ws.craft("raw", {{{"name", "js/"}},
                                     {{"name", "js/Main.js"}, {"data", "signed"}},
                                     {{"name", "js/main.js"}, {"data", "swapped"}}});
           },
       .error = "Failed to read ZXP archive: the entries \"js/Main.js\" and \"js/main.js\" would be one file on a "
                "macOS volume (names that differ only in case or Unicode form)"},
      // Names without the UTF-8 flag reach the plan as their bytes.
      {.name = "NamesDifferingOnlyInUnicodeForm",
       .make =
           [](const Workspace& ws) {
             // The raw writer leaves the UTF-8 flag unset here, so libarchive does not compose the
             // names and the plan has to recognize the two forms itself.
             return ws.craft("raw", {{{"name", "caf\u00e9.txt"}, {"data", "composed"}},
                                     {{"name", "cafe\u0301.txt"}, {"data", "decomposed"}}});
           },
       .error = "Failed to read ZXP archive: the entries \"caf\u00e9.txt\" and \"cafe\u0301.txt\" would be one file on "
                "a macOS volume (names that differ only in case or Unicode form)"},
      {.name = "FolderEntriesDifferingOnlyInCase",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/"}}, {{"name", "csxs/"}}}); },
       .error = "Failed to read ZXP archive: the entries \"CSXS/\" and \"csxs/\" would be one folder on a macOS volume "
                "(names that differ only in case or Unicode form)"},
      {.name = "FolderSpelledTwoWays",
       .make =
           [](const Workspace& ws) {
             // The files have different names; it is their parent folders that would merge. The
             // message therefore gives the two entries and also the two folder spellings.
             return ws.craft("raw", {{{"name", "Assets/a.png"}, {"data", "a"}}, {{"name", "assets/b.png"}, {"data", "b"}}});
           },
       .error = "Failed to read ZXP archive: the entries \"Assets/a.png\" and \"assets/b.png\" would put \"Assets\" and "
                "\"assets\" in one place on a macOS volume (names that differ only in case or Unicode form)"},
      {.name = "AbsoluteName",
       .make =
           [](const Workspace& ws) {
             // The name is the full path of a file that really exists, so a write that obeyed it
             // would change outside/target.txt, which the test compares after every case.
             return ws.craft("raw", {{{"name", (ws.outside / "target.txt").string()}, {"data", "overwritten"}}});
           },
       .error = "Invalid path in archive entry 0",
       .expected = {},
       .entries = 1},
      {.name = "CrcMismatch",
       .make =
           [](const Workspace& ws) {
             // 0x3610a686 is the true CRC-32 of "hello". The checksum can be compared only after
             // all the data has been read, so the file is already written by then and stays on
             // disk with its full content.
             return ws.craft("raw", {{{"name", "ok.txt"}, {"data", "fine"}},
                                     {{"name", "bad.txt"}, {"data", "hello"}, {"crc", 0x12345678}}});
           },
       .error = "Failed to write file {dest}/bad.txt: ZIP bad CRC: 0x3610a686 should be 0x12345678",
       .expected = in_dest({{"ok.txt", file_item("fine")}, {"bad.txt", file_item("hello")}}),
       .entries = 2},
      {.name = "DamagedCompressedData",
       .make =
           [](const Workspace& ws) {
             // Method 8 is deflate, which this text is not. The -3 in the message is zlib's
             // Z_DATA_ERROR. The file is created before the first block is decoded, so an empty
             // one remains.
             return ws.craft("raw", {{{"name", "broken.txt"}, {"data", "not deflate data"}, {"method", 8}}});
           },
       .error = "Failed to write file {dest}/broken.txt: ZIP decompression failed (-3)",
       .expected = in_dest({{"broken.txt", file_item("")}}),
       .entries = 1},
      {.name = "EncryptedEntry",
       .make =
           [](const Workspace& ws) {
             ws.source("secret.txt", "secret");
             return ws.zip({"-P", "password"});
           },
       .error = "Failed to read archive entry 0: Passphrase required for this entry",
       .expected = {},
       .entries = 1},
      // libarchive hands these out without asking for the passphrase: a
      // link's stored target text, an entry with nothing stored.
      {.name = "EncryptedLink",
       .make =
           [](const Workspace& ws) {
             // Mode 0120777 has the file type of a symbolic link. Without the encryption check,
             // the ciphertext would be written out as if it were the link's target.
             const int made = ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}},
                                               {{"name", "link"}, {"data", "ciphertext"}, {"mode", 0120777}}});
             // A failed craft is returned first, so a missing tool still skips the case and no
             // absent archive is opened for marking.
             return made != 0 ? made : mark_encrypted(ws.archive, 1);
           },
       .error = "Failed to read archive entry 1: Passphrase required for this entry",
       .expected = in_dest({{"first.txt", file_item("1")}}),
       .entries = 2},
      {.name = "EncryptedEmptyEntry",
       .make =
           [](const Workspace& ws) {
             // Without "data" the entry is empty. There is nothing to decrypt, yet the flag alone
             // must refuse it, and only after first.txt has been written.
             const int made = ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}}, {{"name", "empty.txt"}}});
             return made != 0 ? made : mark_encrypted(ws.archive, 1);
           },
       .error = "Failed to read archive entry 1: Passphrase required for this entry",
       .expected = in_dest({{"first.txt", file_item("1")}}),
       .entries = 2},
      // A folder has no data to decrypt.
      {.name = "EncryptedFolder",
       .make =
           [](const Workspace& ws) {
             // Index 0 marks the folder alone. The file after it stays unencrypted, so the whole
             // archive unpacks.
             const int made = ws.craft("raw", {{{"name", "CSXS/"}}, {{"name", "CSXS/manifest.xml"}, {"data", "m"}}});
             return made != 0 ? made : mark_encrypted(ws.archive, 0);
           },
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("m")}}),
       .entries = 2},
      {.name = "UnsupportedCompressionMethod",
       .make =
           [](const Workspace& ws) {
             // The unsupported method is reported when its entry is reached, not with the headers,
             // so the entry before it is kept.
             return ws.craft("raw", {{{"name", "first.txt"}, {"data", "1"}},
                                     {{"name", "shrunk.txt"}, {"data", "shrunk"}, {"method", 1}}});
           },
       .error = "Failed to read archive entry 1: Unsupported ZIP compression method (1: shrinking)",
       .expected = in_dest({{"first.txt", file_item("1")}}),
       .entries = 2},
      {.name = "FileOverExistingFolder",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/manifest.xml"}, {"data", "m"}}}); },
       .prepare = [](const Workspace& ws) { fs::create_directories(ws.dest / "CSXS/manifest.xml"); },
       .error = "Failed to create file {dest}/CSXS/manifest.xml: Is a directory",
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", kDir}}),
       .entries = 1},
      {.name = "EmptyName",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", ""}, {"data", "x"}}}); },
       .error = "Failed to create file {dest}/: Is a directory",
       .expected = in_dest({}),
       .entries = 1},
      {.name = "FolderOverExistingFile",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/manifest.xml/"}}}); },
       .prepare = [](const Workspace& ws) { write_file(ws.dest / "CSXS/manifest.xml", "file"); },
       .error = "Failed to create directory {dest}/CSXS/manifest.xml/: Not a directory",
       .expected = in_dest({{"CSXS", kDir}, {"CSXS/manifest.xml", file_item("file")}}),
       .entries = 1},
      {.name = "ParentOverExistingFile",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/manifest.xml"}, {"data", "m"}}}); },
       .prepare = [](const Workspace& ws) { write_file(ws.dest / "CSXS", "file"); },
       .error = "Failed to create parent directory {dest}/CSXS: Not a directory",
       .expected = in_dest({{"CSXS", file_item("file")}}),
       .entries = 1},

      // Symbolic links already in the destination are never followed.
      {.name = "LinkPlantedAsParent",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/target.txt"}, {"data", "evil"}}}); },
       .prepare = [](const Workspace& ws) { plant_link("../../outside", ws.dest / "CSXS"); },
       .error = "Failed to create parent directory {dest}/CSXS: Not a directory",
       .expected = in_dest({{"CSXS", "link:../../outside"}}),
       .entries = 1},
      {.name = "LinkPlantedAsFile",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "manifest.xml"}, {"data", "evil"}}}); },
       .prepare = [](const Workspace& ws) { plant_link("../../outside/target.txt", ws.dest / "manifest.xml"); },
       .error = "Failed to create file {dest}/manifest.xml: Too many levels of symbolic links",
       .expected = in_dest({{"manifest.xml", "link:../../outside/target.txt"}}),
       .entries = 1},
      {.name = "LinkPlantedAsFolder",
       .make = [](const Workspace& ws) { return ws.craft("raw", {{{"name", "CSXS/"}}}); },
       .prepare = [](const Workspace& ws) { plant_link("../../outside", ws.dest / "CSXS"); },
       .error = "Failed to create directory {dest}/CSXS/: Not a directory",
       .expected = in_dest({{"CSXS", "link:../../outside"}}),
       .entries = 1},
  };
}

// Holds nothing of its own: each test builds a fresh Workspace, so no case sees the files of
// another.
class ExtractZipCase : public ::testing::TestWithParam<Case> {};

// Builds the archive, fills the destination, unpacks, then compares the result, both trees and the
// log. The trees are checked after failures as well, because what a failed extraction leaves
// behind is part of the expected behaviour.
TEST_P(ExtractZipCase, LeavesExactlyTheExpectedFilesAndMessages) {
  const Case& c = GetParam();
  const Workspace ws;
  const int made = c.make(ws);
  // Must come before the check for 0, which would turn a missing compressor into a failure.
  if (made == kToolMissing) GTEST_SKIP() << "a compressor the archive needs is not installed";
  ASSERT_EQ(made, 0) << "making the archive failed";
  c.prepare(ws);
  captured_log();
  // Drops what was logged before this point, so that the single record expected below can only
  // come from unpack_package.
  captured_log().take();

  const auto result = installer::unpack_package(ws.archive, ws.dest);

  if (c.error.empty()) {
    // The text after << is evaluated only if the check fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    // ASSERT, because error() on the next line may be called only on a failed result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), with_dest(c.error, ws));
  }
  // Taken from the destination's parent, so a file written beside the destination shows up as an
  // extra item.
  EXPECT_EQ(tree_of(ws.out), c.expected);
  EXPECT_EQ(tree_of(ws.outside), (Tree{{"target.txt", file_item("original")}}));

  const auto records = captured_log().take();
  // ASSERT, because the lines below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, logging::targets::installer);
  // Exactly one line is logged either way. If the archive cannot be opened or its headers are
  // refused, it is the error itself; otherwise it is the entry count, even when an entry fails
  // later, and that later error is only returned.
  if (fails_before_entries(c.error)) {
    EXPECT_EQ(records[0].level, logging::Level::Error);
    EXPECT_EQ(records[0].message, with_dest(c.error, ws));
  } else {
    EXPECT_EQ(records[0].level, logging::Level::Info);
    EXPECT_EQ(records[0].message, "ZXP archive contains " + std::to_string(c.entries) + " entries");
  }
}

// The case's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(ExtractZip, ExtractZipCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The mask belongs to the whole process, so it has to be put back for the tests that follow. The
// destructor does this even when an ASSERT leaves the scope early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// lstat describes a link itself and not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so one taken over from the archive would spoil the comparison.
mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The same entries, read straight from the file where the layout is plain
// and through libarchive alone behind bytes prepended to the archive, give
// the same files, whatever file type the records declare.
TEST(ExtractZip, GivesTheSameFilesForEveryRecordedTypeWhateverTheLayout) {
  const Workspace ws;
  // The high digits of the modes declare a FIFO, a character device and a socket; 0110000 is no
  // standard type. The last entry gives no mode and serves as the ordinary file to compare with.
  const json entries = {{{"name", "fifo"}, {"data", "fifo data"}, {"mode", 010644}},
                        {{"name", "device"}, {"data", "device data"}, {"mode", 020644}},
                        {{"name", "socket"}, {"data", "socket data"}, {"mode", 0140644}},
                        {{"name", "unknown"}, {"data", "unknown data"}, {"mode", 0110644}},
                        {{"name", "plain.txt"}, {"data", "plain"}}};
  std::vector<Tree> trees;
  // The 17 bytes of script shift every record from where a plain archive has it. The empty string
  // comes first, so trees[0] belongs to the plain layout.
  for (const std::string prepend : {"", "#!/bin/sh\nexit 0\n"}) {
    SCOPED_TRACE(prepend);
    const fs::path spec = ws.work / "spec.json";
    // Written here and not through craft(), which has no way to pass "prepend".
    write_file(spec, json{{"writer", "raw"}, {"prepend", prepend}, {"entries", entries}}.dump());
    ASSERT_EQ(run({"python3", kCraftScript.string(), ws.archive.string(), spec.string()}, ws.work), 0);
    // The folders are called 0 and 1, after the number of trees collected so far, so the second
    // pass does not unpack over the first.
    const fs::path dest = ws.out / std::to_string(trees.size());
    ASSERT_TRUE(extract_zip(ws.archive, dest).has_value());
    trees.push_back(tree_of(dest));
  }
  EXPECT_EQ(trees[0], trees[1]);
  // Two equal trees could both be wrong or empty. This line and the next pin down the content of
  // one file and the total of five.
  EXPECT_EQ(trees[0].at("plain.txt"), file_item("plain"));
  EXPECT_EQ(trees[0].size(), 5u);
}

TEST(ExtractZip, AppliesTheUmaskInsteadOfRecordedModesAndTimes) {
  const Workspace ws;
  // The recorded modes are ones the umask would not produce: a folder closed to others, a setuid
  // script open to everyone, and a FIFO.
  ASSERT_EQ(ws.craft("raw", {{{"name", "private/"}, {"mode", 040700}},
                             {{"name", "private/run.sh"}, {"data", "#!/bin/sh\n"}, {"mode", 0104777}},
                             {{"name", "fifo"}, {"data", "plain"}, {"mode", 010644}}}),
            0);
  // The minute of slack allows for file systems with coarse timestamps, and is still far from the
  // 1980 in the archive.
  const auto before = fs::file_time_type::clock::now() - std::chrono::minutes(1);

  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The mask is printed in decimal, so 022 gives the folder 18 and 077 gives 63.
    const fs::path dest = ws.out / std::to_string(mask);
    {
      // The inner block limits the changed mask to the extraction; the checks after it run under
      // the original one.
      const ScopedUmask umask(mask);
      ASSERT_TRUE(extract_zip(ws.archive, dest).has_value());
    }
    // Folders start from 0777, which gives 0755 under the first mask and 0700 under the second.
    EXPECT_EQ(permissions(dest / "private"), 0777 & ~mask);
    // Files start from 0666, giving 0644 and 0600. The script loses its execute bits along with
    // the recorded setuid bit.
    EXPECT_EQ(permissions(dest / "private/run.sh"), 0666 & ~mask);
    // symlink_status does not follow links, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "fifo")));
    // The archive records 1980-01-01 for every entry.
    EXPECT_GT(fs::last_write_time(dest / "private/run.sh"), before);
    // The folder's own time is checked too, as a recorded time could be applied to it separately.
    EXPECT_GT(fs::last_write_time(dest / "private"), before);
  }
}

// The folder an extraction is to become (shown_as) names the entries in
// what the package itself gets wrong; what the disk refuses (here the file
// size limit of a child, as a full disk would) names the file really
// written, where the space ran out.
TEST(ExtractZip, AWriteTheDiskRefusesNamesTheFileReallyWritten) {
  const Workspace ws;
  // Only ever a name in messages: nothing creates this folder, and the last check makes sure the
  // extraction did not either.
  const fs::path live = ws.temp.path() / "live";
  // One archive serves both halves of the test: large.bin is four times the size limit set below,
  // and bad.txt fails its checksum once that limit is out of the way.
  ASSERT_EQ(ws.craft("raw", {{{"name", "ok.txt"}, {"data", "fine"}},
                             {{"name", "js/large.bin"}, {"data", std::string(256 * 1024, 'x')}, {"method", "deflate"}},
                             {{"name", "bad.txt"}, {"data", "hello"}, {"crc", 0x12345678}}}),
            0);
  // A lowered hard limit cannot be raised again without privilege, and the ignored signal would
  // stay ignored, so both are confined to a child that hands back only the message.
  const std::string refused = testing::in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Passing the limit raises SIGXFSZ, which ends a process by default. With the signal ignored,
    // the write fails with an ordinary error instead. The four bytes of ok.txt fit easily within
    // 64 KiB.
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    // One thread keeps the entries in archive order, so the refused write is met before the bad
    // checksum of the entry after it.
    auto extracted = extract_zip(ws.archive, ws.dest, {.shown_as = live, .threads = 1});
    return extracted ? std::string("extracted") : extracted.error();
  });
  // The path is the one under ws.dest, where the write took place, although shown_as names another
  // folder.
  EXPECT_EQ(refused, "Failed to write file " + (ws.dest / "js/large.bin").string() + ": File too large");

  // Runs in the parent process, which has no lowered limit, so large.bin is written and the
  // checksum is the first thing to fail.
  auto damaged = extract_zip(ws.archive, ws.out / "again", {.shown_as = live, .threads = 1});
  ASSERT_FALSE(damaged);
  // The file was written under out/again, but a fault of the package itself is reported under the
  // folder given as shown_as.
  EXPECT_EQ(damaged.error(),
            "Failed to write file " + (live / "bad.txt").string() + ": ZIP bad CRC: 0x3610a686 should be 0x12345678");
  EXPECT_FALSE(fs::exists(live));
}

TEST(ExtractZipEntryName, IsSafeOnlyWhenItStaysInsideTheDestination) {
  // A name is judged by the lowest level it reaches, not by where it ends: a/b/../../c goes 1, 2,
  // 1, 0, 1 and is accepted, while a/../b/../../c goes 1, 0, 1, 0, -1 and is refused. Coming back
  // to level 0, as a/.. does, is allowed. The sv suffix keeps the NUL inside the last two names.
  const std::pair<std::string_view, bool> cases[] = {
      {"manifest.xml", true},
      {"CSXS/manifest.xml", true},
      {"CSXS/", true},
      {"./CSXS//manifest.xml", true},
      {"a/../b", true},
      {"a/b/../../c", true},
      {"a/..", true},
      {".", true},
      {"...", true},
      {"..a/b..", true},
      {"C:/Windows", true},  // a drive letter is only a folder name here
      {"..", false},
      {"../a", false},
      {"./../a", false},
      {"a/../..", false},
      {"a/b/../../../c", false},
      {"a/../b/../../c", false},
      {"/etc/passwd", false},
      {"//server/share", false},
      {"a\0b"sv, false},
      {"\0"sv, false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(is_safe_entry_name(name), safe) << '"' << std::string(name) << '"';
  }
}

}  // namespace
}  // namespace foldmix::zip
