// Replacing the installed bundle: archives made by GNU tar and crafted with
// libarchive's writer, each checked for the exact result and for what is on
// disk afterwards (the bundle whole or replaced, no staging folder left, the
// folder beside it untouched); the elevated path through fake pkexec
// programs; and the helper's own checks against keys made by minisign.

#include "update/bundle.hpp"

#include "update/bundle_unpack.hpp"
#include "update/update_helper_program.hpp"

#include "common/unique_fd.hpp"
#include "platform/program_arch.hpp"
#include "platform/protected_folder.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace foldmix::update {
namespace {

namespace fs = std::filesystem;
using foldmix::testing::drop_root_keeping;
using foldmix::testing::FakeTools;
using foldmix::testing::run_in_child;
using foldmix::testing::TempDir;
using foldmix::testing::TestProgram;

// The missing parent folders are created first and get their modes from the umask, while the
// file's own mode is set explicitly afterwards. An existing file is truncated, so the same call
// also replaces contents. The path needs a parent, since that is what create_directories is given.
void write_text(const fs::path& path, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

// Runs a program in `folder` with its standard output and error discarded.
int run(const std::vector<std::string>& argv, const fs::path& folder) {
  // The chdir, the redirections and the exec happen in the child, so the test process keeps its
  // own folder and output. As in a shell, 127 means the program could not be started; 126 here
  // means the folder could not be entered. A caller expecting 0 or 2 therefore also fails when the
  // program is not installed.
  return run_in_child([&] {
    if (::chdir(folder.c_str()) != 0) return 126;
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // execvp wants an array of mutable pointers ended by a null pointer. The pointers borrow from
    // `argv`, which stays alive until the exec replaces the process.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
  });
}

// What a path is, as compared in the tests: "dir 755", "file 644 <contents>"
// or "link <target>".
using Tree = std::map<std::string, std::string>;

// lstat describes a link itself and not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so a leftover setuid bit gives "4755" and fails a comparison with "755".
std::string mode_text(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  std::ostringstream text;
  text << std::oct << (info.st_mode & 07777);
  return text.str();
}

// Maps each path below `root` to a description, so two folders can be compared with one EXPECT_EQ
// that prints both in full. The root itself is not listed, so its mode has to be checked apart. A
// missing root gives an empty map, which then fails the comparison instead of throwing.
Tree tree(const fs::path& root) {
  Tree items;
  if (!fs::exists(fs::symlink_status(root))) return items;
  // By default the recursive iterator does not enter folders through symbolic links, so a link to
  // a folder is one item and a link to its own parent cannot cause a loop.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    const auto status = it->symlink_status();
    // The status comes from the entry itself, so a dangling link is still reported as a link.
    // Contents are read for regular files alone; a FIFO ends up as "other" and is not opened,
    // which could block.
    if (fs::is_symlink(status)) items[relative] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status)) items[relative] = "dir " + mode_text(it->path());
    else if (fs::is_regular_file(status))
      items[relative] = "file " + mode_text(it->path()) + " " + testing::file_text(it->path());
    else items[relative] = "other";
  }
  return items;
}

// The unpacking and the swap on their own; what the new bundle must hold is
// the check's job, tested with real programs in new_bundle_check_test.cpp
// and through the helper below.
const NewBundleCheck kAnyNewBundle = [](const StagedBundle&) -> Result<void> { return {}; };

// The expected trees below are built from these two strings during static initialization, which
// runs in order of definition within a source file. Moving these definitions below the trees would
// make the trees read strings that are not constructed yet.
const std::string kProgram = std::string("bin/") + kProgramName;
const std::string kHelper = std::string(kLibexecFolder) + "/" + kHelperName;

// The bundle in place before an update.
void make_old_bundle(const fs::path& root) {
  // The marker is empty, so its item in a tree is "file 644 " with a trailing space. The folders
  // get their modes from the umask, and the expected 755 holds with a umask of 022.
  write_text(root / kBundleMarker, "");
  write_text(root / kProgram, "old program", fs::perms(0755));
  write_text(root / kHelper, "old helper", fs::perms(0755));
  write_text(root / "share/foldmix/version.txt", "0.0.54");
}

// Must match make_old_bundle entry for entry, folders included: nine items. A change to one
// without the other breaks the tests that compare a whole tree with this constant.
const Tree kOldBundle = {
    {".foldmix-bundle", "file 644 "},
    {"bin", "dir 755"},
    {kProgram, "file 755 old program"},
    {"libexec", "dir 755"},
    {kLibexecFolder, "dir 755"},
    {kHelper, "file 755 old helper"},
    {"share", "dir 755"},
    {"share/foldmix", "dir 755"},
    {"share/foldmix/version.txt", "file 644 0.0.54"},
};

// A folder holding the installed bundle and nothing else; `outside` beside
// it must never change.
class Workspace {
 public:
  // By the time the body runs, the path members are set, so it can fill the folders. `work` has to
  // exist before craft() opens the archive in it, since libarchive does not create parent folders.
  Workspace() {
    fs::create_directories(work);
    make_old_bundle(bundle);
    write_text(outside / "target.txt", "original");
  }

  // Members are initialized in order of declaration, and the paths below derive from this one, so
  // it has to stay first. It is also destroyed last.
  const TempDir temp;
  const fs::path apps = temp.path() / "apps";
  // The space in the name means that a path pasted unquoted into a shell command would fall apart
  // into two words.
  const fs::path bundle = apps / "Foldmix Installer";
  const fs::path outside = temp.path() / "outside";
  // Holds the archives, signatures and source trees of the tests. expect_untouched() does not look
  // here, so a test may leave what it likes in it.
  const fs::path work = temp.path() / "work";
  const fs::path archive = work / "update.tar.gz";

  // The names in the bundle's folder: the bundle's alone once an update
  // has finished or failed, whatever staging folder it used.
  std::vector<std::string> beside_bundle() const {
    // A directory iterator promises no order. That does no harm as long as callers compare with a
    // single name or with a count of one; an expectation of two names would need sorting first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Looks at three places because a failed update could leave traces in each: changed contents in
  // the bundle, a forgotten folder beside it, or a file written outside. EXPECT is used throughout
  // so that one failure does not hide the others.
  void expect_untouched() const {
    EXPECT_EQ(tree(bundle), kOldBundle);
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{bundle.filename().string()});
    EXPECT_EQ(tree(outside), (Tree{{"target.txt", "file 644 original"}}));
  }
};

// --- archives --------------------------------------------------------------

struct Entry {
  // The order of the members matters, because entries are written as positional initializers. The
  // defaults make a bare name an empty regular file of mode 0644; a folder with a mode needs an
  // empty string for its data first, as in {"new/", 'd', "", 0755}.
  std::string name;
  char type = 'f';  // f file, d folder, l symbolic link, h hard link, p FIFO, c character device
  std::string data;
  mode_t perm = 0644;
  std::string link;  // a link's target
};

// Frees the writer also when an ASSERT leaves craft() early. Its result is dropped, so craft()
// closes the archive explicitly to see errors.
struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Writes `entries` as they are (no name cleaning) to a tar, gzip-compressed
// unless `gzip` is false.
void craft(const fs::path& file, const std::vector<Entry>& entries, bool gzip = true) {
  // An ASSERT here returns from craft() alone and the calling test goes on, so a failure in this
  // function may be followed by others in the test. The ASSERT macros also require the function to
  // return void.
  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (gzip) {
    ASSERT_EQ(archive_write_add_filter_gzip(writer.get()), ARCHIVE_OK);
  }
  // This format writes plain ustar headers and adds a pax extended header where ustar cannot hold
  // a value. That is what lets an entry name of more than 1100 bytes be stored uncut.
  ASSERT_EQ(archive_write_set_format_pax_restricted(writer.get()), ARCHIVE_OK);
  // Filter and format have to be chosen before the archive is opened. The file is created here, so
  // even an empty list of entries gives a valid archive.
  ASSERT_EQ(archive_write_open_filename(writer.get(), file.c_str()), ARCHIVE_OK);
  for (const Entry& spec : entries) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), spec.name.c_str());
    archive_entry_set_perm(entry.get(), spec.perm);
    switch (spec.type) {
      case 'd': archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), spec.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A hard link in a tar is an entry that names an earlier entry. The file type is set as
        // for a regular file, and the link's target is what makes it a hard link.
        archive_entry_set_hardlink(entry.get(), spec.link.c_str());
        break;
      case 'p': archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
      case 'c':
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // Describing a device in an archive takes no privileges, unlike creating one on disk, so
        // this case can be made by an ordinary user.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      default:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size goes into the tar header, which precedes the contents, so it has to be known
        // before the header is written. libarchive accepts no more data than the size stated here.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(spec.data.size()));
    }
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << spec.name;
    if (!spec.data.empty()) {
      ASSERT_EQ(archive_write_data(writer.get(), spec.data.data(), spec.data.size()),
                static_cast<la_ssize_t>(spec.data.size()));
    }
  }
  // Closing writes the end-of-archive blocks and the gzip trailer. Without it the file on disk
  // could be incomplete when the test reads, signs or unpacks it.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

// A well-formed new bundle under the top folder `top`, followed by `extra`.
std::vector<Entry> new_bundle(const std::string& top, std::vector<Entry> extra = {}) {
  // Folders other than the top one have no entry of their own: "bin", "share" and "share/foldmix"
  // are implied by the file names, so unpacking has to create them. There is no helper in this
  // bundle either.
  std::vector<Entry> entries = {
      {top + "/", 'd', "", 0755},
      {top + "/.foldmix-bundle"},
      {top + "/" + kProgram, 'f', "new program", 0755},
      {top + "/share/foldmix/version.txt", 'f', "1.0.0"},
  };
  // The extra entries come last, so they meet an already unpacked bundle. The cases that put
  // something over an existing file, or write through a link, depend on this order.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// --- replacing -------------------------------------------------------------

const Tree kNewBundle = {
    {".foldmix-bundle", "file 644 "},
    {"bin", "dir 755"},
    {kProgram, "file 755 new program"},
    {"libexec", "dir 755"},
    {kLibexecFolder, "dir 755"},
    {kHelper, "file 755 new helper"},
    {"share", "dir 755"},
    {"share/foldmix", "dir 755"},
    {"share/foldmix/version.txt", "file 644 1.0.0"},
    {"share/foldmix/current", "link version.txt"},
    {"share/doc", "dir 755"},
    {"share/doc/program", "link ../../" + kProgram},
};

// GNU tar packs the new bundle as the vendor's build would: as its folder,
// or as "./" with the folder in it.
TEST(ReplaceBundle, PutsTheArchivesFolderInPlaceOfTheBundle) {
  // The two forms give different entry names for the same bundle:
  // "foldmix-plugin-installer-1.0.0/bin" in the first and "./foldmix-plugin-installer-1.0.0/bin"
  // in the second, which also has an entry for "./" itself. The leading dot must not count as the
  // top folder.
  for (const std::string packed : {"foldmix-plugin-installer-1.0.0", "."}) {
    SCOPED_TRACE(packed);
    const Workspace ws;
    // The bundle sits alone in a folder of its own, so packing "." picks up nothing else. The
    // archive is written outside this folder; otherwise tar would find its own output among the
    // files to pack.
    const fs::path source = ws.work / "src";
    const fs::path top = source / "foldmix-plugin-installer-1.0.0";
    write_text(top / kBundleMarker, "");
    write_text(top / kProgram, "new program", fs::perms(0755));
    write_text(top / kHelper, "new helper", fs::perms(0755));
    write_text(top / "share/foldmix/version.txt", "1.0.0");
    fs::create_directories(top / "share/doc");
    fs::create_symlink("version.txt", top / "share/foldmix/current");
    // From share/doc, two climbs reach the bundle's root, so this link climbs as far as it may and
    // then goes down into bin.
    fs::create_symlink("../../" + kProgram, top / "share/doc/program");
    ASSERT_EQ(run({"tar", "czf", ws.archive.string(), "-C", source.string(), packed}, ws.work), 0);

    const auto replaced = replace_bundle(ws.archive, ws.bundle, kAnyNewBundle);

    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(tree(ws.bundle), kNewBundle);
    EXPECT_EQ(ws.beside_bundle(), std::vector<std::string>{ws.bundle.filename().string()});
    // Reading through the link shows that its relative target still resolves after the bundle has
    // moved from the staging folder to its final place.
    EXPECT_EQ(testing::file_text(ws.bundle / "share/doc/program"), "new program");
  }
}

// The umask belongs to the whole process, so it has to be put back even when an ASSERT ends the
// test early; the destructor does that. Setting a mask returns the previous one, which is how it
// is saved.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Setuid, setgid and sticky bits and write access for others are cleared,
// not refused: folders become 0755, files 0755 when the archive marks them
// executable for anyone and 0644 otherwise, whatever the umask.
TEST(ReplaceBundle, GivesEveryEntryAPlainModeWhateverTheArchiveAndUmaskSay) {
  const Workspace ws;
  // Two examples: 02615 loses its setgid bit and, having execute bits for group and others though
  // not for the owner, becomes 0755; 0600 has no execute bit and becomes 0644. The folder with
  // mode 0 would be closed to its own owner if the archive's mode were kept.
  craft(ws.archive, new_bundle("new", {{"new/share/setuid", 'f', "s", 04755},
                                       {"new/share/setgid-group-exec", 'f', "g", 02615},
                                       {"new/share/world-writable", 'f', "w", 0666},
                                       {"new/share/private", 'f', "p", 0600},
                                       {"new/share/sticky/", 'd', "", 01777},
                                       {"new/share/closed/", 'd', "", 0},
                                       {"new/lib/implied/folder/file", 'f', "i", 0444}}));
  // Set after the workspace and the archive are made, so it affects the unpacking alone. With 077,
  // a folder or file whose mode is left to creation comes out without access for group and others,
  // for example 0700 instead of 0755.
  const ScopedUmask umask(077);

  const auto replaced = replace_bundle(ws.archive, ws.bundle, kAnyNewBundle);

  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  // Looking items up with at() throws when one is missing, so an entry that was skipped fails the
  // test just as a wrong mode does.
  const Tree modes = tree(ws.bundle);
  EXPECT_EQ(modes.at("share/setuid"), "file 755 s");
  EXPECT_EQ(modes.at("share/setgid-group-exec"), "file 755 g");
  EXPECT_EQ(modes.at("share/world-writable"), "file 644 w");
  EXPECT_EQ(modes.at("share/private"), "file 644 p");
  EXPECT_EQ(modes.at("share/sticky"), "dir 755");
  EXPECT_EQ(modes.at("share/closed"), "dir 755");
  // These three folders have no entry in the archive; they exist because a file name runs through
  // them. They need the same explicit mode as listed folders, or the umask would leave them at
  // 0700.
  EXPECT_EQ(modes.at("lib"), "dir 755");
  EXPECT_EQ(modes.at("lib/implied"), "dir 755");
  EXPECT_EQ(modes.at("lib/implied/folder"), "dir 755");
  EXPECT_EQ(modes.at("lib/implied/folder/file"), "file 644 i");
  // tree() leaves out the root, so the mode of the bundle's own folder is checked here.
  EXPECT_EQ(mode_text(ws.bundle), "755");
}

// One broken archive and the exact refusal it must get. The name becomes part of the GoogleTest
// name, so it has to be unique and made of letters, digits and underscores.
struct Refused {
  std::string name;
  // Runs inside the test, because the archive's path does not exist until the test has its
  // workspace.
  std::function<void(const Workspace&)> make;
  std::string error;  // with "{archive}" for the archive's path
  // For errors whose ending is worded by a library and may differ between its versions: the start
  // is compared, and the test then requires that something follows it.
  bool error_is_prefix = false;
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter. Without it, a failure would show the bytes of the struct.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

// Replaces the first mark and leaves text without one as it is, so it can be applied to the
// expected error of each case.
std::string with_archive(std::string text, const Workspace& ws) {
  const std::string mark = "{archive}";
  if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), ws.archive.string());
  return text;
}

std::vector<Entry> bundle_then(std::vector<Entry> extra) { return new_bundle("new", std::move(extra)); }

std::string gzip_bytes_of_a_bundle(const Workspace& ws) {
  std::string big;
  for (int line = 0; big.size() < 512 * 1024; ++line) big += "line " + std::to_string(line * 7919 % 100003) + "\n";
  craft(ws.archive, bundle_then({{"new/share/big.txt", 'f', big}}));
  return testing::file_text(ws.archive);
}

// In the cases built with bundle_then, a complete bundle comes before the offending entry, so the
// refusal is due to that entry and comes when part of the archive may already be unpacked. The
// other cases leave out or replace a required entry, or spoil the file itself.
std::vector<Refused> refused_cases() {
  const auto crafted = [](std::vector<Entry> entries) {
    // The entries are captured by value because the function outlives this call: it is stored in
    // the case and runs later, inside the test.
    return [entries](const Workspace& ws) { craft(ws.archive, entries); };
  };
  // In LinkClimbingThroughAnotherLink, "self/.." looks like the top folder when read as text, but
  // "self" leads to "new" and the climb from there leaves it. FileThroughALinkInside is refused
  // although the link's target is inside, since no file may be placed through a link. In
  // ClimbsOutOfTheTopFolderOnly the name "new/../evil" amounts to "evil", a second entry at the
  // top.
  return {
      {"ClimbsOutWithDotDot", crafted(bundle_then({{"new/../../outside/target.txt", 'f', "evil"}})),
       "The update archive has an entry that leaves its folder: new/../../outside/target.txt"},
      {"ClimbsOutOfTheTopFolderOnly", crafted(bundle_then({{"new/../evil", 'f', "evil"}})),
       "The update archive is not a bundle: it holds more than one entry at its top (new and evil)"},
      {"AbsoluteName", [](const Workspace& ws) {
         // The name contains the workspace's temporary path, which is not known when the table is
         // built, so the test adds it to the expected error.
         craft(ws.archive, bundle_then({{(ws.outside / "target.txt").string(), 'f', "evil"}}));
       },
       "The update archive has an entry that leaves its folder: "},  // completed in the test
      {"ControlCharactersShownAsQuestionMarks", crafted(bundle_then({{"new/../../x\ny\x1b", 'f', "evil"}})),
       "The update archive has an entry that leaves its folder: new/../../x?y?"},
      {"LinkOutsideThenFileThroughIt",
       crafted(bundle_then({{"new/out", 'l', "", 0777, "../../outside"}, {"new/out/target.txt", 'f', "evil"}})),
       "The update archive has a link that leaves its folder: new/out"},
      {"LinkToAnAbsolutePath", crafted(bundle_then({{"new/etc", 'l', "", 0777, "/etc"}})),
       "The update archive has a link that leaves its folder: new/etc"},
      {"LinkClimbingThroughAnotherLink",
       crafted(bundle_then({{"new/self", 'l', "", 0777, "."}, {"new/up", 'l', "", 0777, "self/.."}})),
       "The update archive has a link that leaves its folder: new/up"},
      {"FileThroughALinkInside",
       crafted(bundle_then({{"new/real/", 'd'}, {"new/alias", 'l', "", 0777, "real"}, {"new/alias/file", 'f', "x"}})),
       "Failed to unpack the update: new/alias/file: Not a directory"},
      {"LinkOverAnExistingFile", crafted(bundle_then({{"new/share/foldmix/version.txt", 'l', "", 0777, "."}})),
       "Failed to unpack the update: new/share/foldmix/version.txt: File exists"},
      {"HardLink", crafted(bundle_then({{"new/copy", 'h', "", 0644, "new/" + kProgram}})),
       "The update archive has a hard link, which is not accepted: new/copy"},
      {"Fifo", crafted(bundle_then({{"new/fifo", 'p'}})),
       "The update archive has an entry that is neither a file, a folder nor a link: new/fifo"},
      {"CharacterDevice", crafted(bundle_then({{"new/null", 'c'}})),
       "The update archive has an entry that is neither a file, a folder nor a link: new/null"},
      {"TwoTopLevelFolders", crafted(bundle_then({{"other/", 'd'}, {"other/file", 'f', "x"}})),
       "The update archive is not a bundle: it holds more than one entry at its top (new and other)"},
      {"FileAtTheTop", crafted({{"README", 'f', "read me"}}),
       "The update archive is not a bundle: README at its top is not a folder"},
      {"NoMarker", crafted({{"new/" + kProgram, 'f', "new program", 0755}}),
       "The update archive is not a bundle: new/.foldmix-bundle is missing"},
      {"MarkerIsALink",
       crafted({{"new/marker", 'f'}, {"new/.foldmix-bundle", 'l', "", 0777, "marker"},
                {"new/" + kProgram, 'f', "new program", 0755}}),
       "The update archive is not a bundle: new/.foldmix-bundle is missing"},
      {"ProgramNotExecutable", crafted({{"new/.foldmix-bundle"}, {"new/" + kProgram, 'f', "new program", 0644}}),
       "The update archive is not a bundle: new/bin/foldmix-plugin-installer is missing or not a program"},
      {"ProgramIsALink",
       crafted({{"new/.foldmix-bundle"}, {"new/share/program", 'f', "new program", 0755},
                {"new/" + kProgram, 'l', "", 0777, "../share/program"}}),
       "The update archive is not a bundle: new/bin/foldmix-plugin-installer is missing or not a program"},
      {"MoreAtTheBundlesTop", crafted(bundle_then({{"new/README", 'f', "read me"}})),
       "The update archive is not a bundle: new holds more than bin, lib, libexec, share and the bundle marker"},
      {"OtherProgramsInBin", crafted(bundle_then({{"new/bin/python3", 'f', "", 0755}})),
       "The update archive is not a bundle: new holds other programs"},
      {"OtherHelpersInLibexec", crafted(bundle_then({{"new/libexec/other/tool", 'f', "", 0755}})),
       "The update archive is not a bundle: new holds other programs' helpers"},
      {"Empty", crafted({}), "The update archive is not a bundle: it is empty"},
      {"NameTooLong", crafted(bundle_then({{"new/" + std::string(1100, 'a'), 'f', "x"}})),
       "The update archive has an entry whose name is longer than 1024 bytes"},
      {"NotGzip", [](const Workspace& ws) { craft(ws.archive, bundle_then({}), false); },
       "Failed to unpack the update: the archive is not gzip-compressed"},
      {"Truncated",
       [](const Workspace& ws) {
         const std::string bytes = gzip_bytes_of_a_bundle(ws);
         // The start of the file stays valid, so it is still recognised as gzip and the failure
         // comes in the middle of the stream, after some entries could have been unpacked.
         write_text(ws.archive, bytes.substr(0, bytes.size() / 2));
       },
       "Failed to unpack the update: ", true},
      {"CorruptDeflateStream",
       [](const Workspace& ws) {
         std::string bytes = gzip_bytes_of_a_bundle(ws);
         // Byte 10 is the first after gzip's fixed ten-byte header. In a deflate block the lowest
         // bit marks the last block and the next two give its type; OR with 0x06, binary 110, sets
         // both type bits and leaves the lowest bit alone.
         bytes[10] = static_cast<char>(bytes[10] | 0x06);  // the first block's type: reserved
         write_text(ws.archive, bytes);
       },
       "Failed to unpack the update: ", true},
      {"NotAnArchive", [](const Workspace& ws) { write_text(ws.archive, "this is no archive at all\n"); },
       "Failed to unpack the update: Unrecognized archive format"},
      {"Missing", [](const Workspace&) {},
       "Failed to unpack the update: {archive}: No such file or directory"},
      {"AFolderInsteadOfAFile", [](const Workspace& ws) { fs::create_directories(ws.archive); },
       "Failed to unpack the update: {archive}: not a regular file"},
  };
}

class RefusedArchive : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedArchive, LeavesTheBundleWholeAndNoStagingFolder) {
  const Refused& c = GetParam();
  const Workspace ws;
  // Prepares the archive before the call under test. For the case "Missing" it does nothing, so
  // the path stays empty.
  c.make(ws);

  const auto replaced = replace_bundle(ws.archive, ws.bundle, kAnyNewBundle);

  ASSERT_FALSE(replaced.has_value());
  std::string expected = with_archive(c.error, ws);
  // The one case whose expected text depends on the workspace in a way that the {archive} mark
  // cannot express.
  if (c.name == "AbsoluteName") expected += (ws.outside / "target.txt").string();
  if (c.error_is_prefix) {
    EXPECT_TRUE(replaced.error().starts_with(expected)) << replaced.error();
    // The prefix alone would also match an error that ends right after the colon, so this requires
    // at least one more character.
    EXPECT_GT(replaced.error().size(), expected.size()) << "no reason given";
  } else {
    EXPECT_EQ(replaced.error(), expected);
  }
  // An entry that got out would show up here as a changed target.txt, as a second file in
  // `outside` or as a new name beside the bundle, even if the error text were right.
  ws.expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(ReplaceBundle, RefusedArchive, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST(ReplaceBundle, RefusesAFolderThatIsNoBundle) {
  const Workspace ws;
  craft(ws.archive, new_bundle("new"));
  // The archive is good, so the refusal can come from the folder in place alone: without its
  // marker it must not be replaced.
  fs::remove(ws.bundle / kBundleMarker);

  const auto replaced = replace_bundle(ws.archive, ws.bundle, kAnyNewBundle);

  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "This copy of the installer cannot update itself: " + ws.bundle.string() +
                                  " is not an installed bundle");
  // The marker was removed by the test itself, so eight of the nine items remain and
  // expect_untouched() would not fit here.
  EXPECT_EQ(tree(ws.bundle).size(), kOldBundle.size() - 1);
  EXPECT_EQ(ws.beside_bundle().size(), 1u);
}

TEST(ReplaceBundle, ABundleTheCheckRefusesLeavesTheLiveOneWhole) {
  const Workspace ws;
  craft(ws.archive, new_bundle("new"));
  fs::path checked_folder;
  // Stands for a check that finds fault with the unpacked bundle. It records where the bundle was
  // staged, because that folder is gone once replace_bundle returns.
  const NewBundleCheck refuse = [&](const StagedBundle& staged) -> Result<void> {
    checked_folder = staged.path;
    EXPECT_TRUE(fs::is_regular_file(staged.path / kProgram)) << "the check sees the unpacked bundle";
    return fail("The update was refused: for the test");
  };

  const auto replaced = replace_bundle(ws.archive, ws.bundle, refuse);

  ASSERT_FALSE(replaced.has_value());
  // The check's error is passed on word for word, with no prefix added by the replacement.
  EXPECT_EQ(replaced.error(), "The update was refused: for the test");
  // The staged bundle is two levels below `apps`: the staging folder and the archive's top folder
  // in it. Staging beside the installed bundle puts both in the same parent folder, where a rename
  // does not have to copy across file systems.
  EXPECT_EQ(checked_folder.parent_path().parent_path(), ws.apps) << "staged beside the bundle";
  ws.expect_untouched();
}

// Runs `body` as an ordinary user owning the workspace, with `prepare`
// applied first, and returns the error text it got ("ok" on success).
std::string as_ordinary_user(const Workspace& ws, const std::function<void()>& prepare,
                             const std::function<std::string()>& body) {
  // The body runs in a child process, whose memory and GoogleTest failures do not reach the
  // parent, so its answer comes back through a file.
  const fs::path result = ws.temp.path() / "result.txt";
  const int status = run_in_child([&] {
    // Has to come before `prepare` and `body`: root ignores the permission bits that the tests
    // take away. The exit code 3 makes the status check below fail if the privileges could not be
    // dropped.
    if (!drop_root_keeping(ws.temp.path())) return 3;
    prepare();
    // The temporary stream is destroyed at the end of this statement, which flushes the answer to
    // disk before the child exits.
    std::ofstream(result) << body();
    return 0;
  });
  EXPECT_EQ(status, 0);
  return testing::file_text(result);
}

// Without root, moving a folder into another needs write access to it, so a
// bundle that is not writable fails the swap itself; a parent that is not
// writable fails before anything is unpacked.
TEST(ReplaceBundle, AFailedSwapLeavesTheBundleWhole) {
  // `locked` picks the folder that loses its write permission, and {bundle} in the error is
  // replaced by the bundle's path. The two cases fail at different stages, so their errors differ.
  struct Case {
    std::string name;
    std::function<fs::path(const Workspace&)> locked;
    std::string error;
  };
  const Case cases[] = {
      {"BundleNotWritable", [](const Workspace& ws) { return ws.bundle; },
       "Failed to put the new version in place: Permission denied"},
      {"ParentNotWritable", [](const Workspace& ws) { return ws.apps; },
       "Failed to prepare the update beside {bundle}: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace ws;
    // The archive is made before the folder is locked, and outside it, so the lock affects the
    // replacement alone.
    craft(ws.archive, new_bundle("new"));
    const fs::path locked = c.locked(ws);

    const std::string error = as_ordinary_user(
        ws, [&] { fs::permissions(locked, fs::perms(0555)); },
        [&] {
          const auto replaced = replace_bundle(ws.archive, ws.bundle, kAnyNewBundle);
          return replaced ? std::string("ok") : replaced.error();
        });
    // Gives the write permission back before the checks, so that the workspace can be removed at
    // the end also when the tests do not run as root.
    fs::permissions(locked, fs::perms(0755));

    std::string expected = c.error;
    // The number 8 below is the length of the mark "{bundle}".
    if (const size_t at = expected.find("{bundle}"); at != std::string::npos)
      expected.replace(at, 8, ws.bundle.string());
    EXPECT_EQ(error, expected);
    EXPECT_EQ(tree(ws.bundle), kOldBundle);
    EXPECT_EQ(ws.beside_bundle(), std::vector<std::string>{ws.bundle.filename().string()});
  }
}

TEST(CanReplaceBundle, NeedsWriteAccessToTheBundleAndItsFolder) {
  // The folders are relative to the workspace; the empty one locks nothing and is the case where
  // the answer must be yes. Locking "apps" leaves the bundle itself writable, yet its name could
  // not be exchanged in that folder.
  const std::pair<std::string, bool> cases[] = {{"", true}, {"apps", false}, {"apps/Foldmix Installer", false}};
  for (const auto& [folder, expected] : cases) {
    // The lambda below needs a plain variable: before C++20 a structured binding cannot be
    // captured.
    const std::string locked = folder;
    SCOPED_TRACE(locked);
    const Workspace ws;
    // The question is asked as an ordinary user because root passes write checks whatever the mode
    // bits say.
    const std::string answer = as_ordinary_user(
        ws, [&] { if (!locked.empty()) fs::permissions(ws.temp.path() / locked, fs::perms(0555)); },
        [&] { return std::string(can_replace_bundle(ws.bundle) ? "yes" : "no"); });
    EXPECT_EQ(answer, expected ? "yes" : "no");
  }
  // A folder that does not exist gives a plain no and does not throw.
  EXPECT_FALSE(can_replace_bundle("/nonexistent/foldmix"));
}

// --- links -----------------------------------------------------------------

TEST(BundleLinks, StayInsideOnlyWithLeadingClimbsWithinTheTopFolder) {
  using Parts = std::vector<std::string_view>;
  // The parts are the link's own path, its name last, so the number of allowed climbs is their
  // count minus two: {"top", "a", "b", "link"} may climb twice, and "../.." then ends at "top"
  // itself. Climbs count only at the start of the target. "a/../b" is refused although it looks
  // harmless as text, since "a" could be a link leading elsewhere. A link in place of the top
  // folder is refused whatever its target.
  const std::tuple<Parts, std::string_view, bool> cases[] = {
      {{"top", "link"}, "target", true},
      {{"top", "link"}, "./a//b/", true},
      {{"top", "link"}, ".", true},
      {{"top", "bin", "link"}, "../share/x", true},
      {{"top", "a", "b", "link"}, "../../x", true},
      {{"top", "a", "b", "link"}, "../..", true},
      {{"top", "link"}, "..", false},
      {{"top", "link"}, "../top/x", false},
      {{"top", "a", "link"}, "../../x", false},
      {{"top", "link"}, "a/../b", false},
      {{"top", "link"}, "a/..", false},
      {{"top", "a", "link"}, "./../x/../y", false},
      {{"top", "link"}, "/etc/passwd", false},
      {{"top", "link"}, "", false},
      {{"top"}, "x", false},
  };
  for (const auto& [parts, target, inside] : cases) {
    EXPECT_EQ(link_stays_inside(parts, target), inside) << '"' << target << "\" from " << parts.size();
  }
}

// --- finding the bundle ----------------------------------------------------

TEST(LocateBundle, FindsTheBundleAroundAnInstalledProgram) {
  const Workspace ws;
  const fs::path links = ws.temp.path() / "links";
  fs::create_directories(links);
  fs::create_symlink(ws.bundle / kProgram, links / "foldmix");
  fs::create_directory_symlink(ws.bundle, links / "bundle");

  // Three ways to reach the same program: directly, through a link to the file, and through a link
  // to the bundle's folder. In the link cases the folder around the given path is not the bundle,
  // so links have to be resolved before looking around the program.
  for (const fs::path& executable : {ws.bundle / kProgram, links / "foldmix", links / "bundle" / kProgram}) {
    SCOPED_TRACE(executable);
    const auto located = locate_bundle(executable);
    ASSERT_TRUE(located.has_value()) << located.error();
    // Compares the resolved path with the one the workspace was built with, so it relies on the
    // temporary folder's own path having no symbolic links in it.
    EXPECT_EQ(*located, ws.bundle);
  }
}

TEST(LocateBundle, AcceptsTheCommandLineToolBesideTheProgram) {
  const Workspace ws;
  // The counterpart of the OtherProgramsBesideIt case below: this name in bin is known to belong
  // to the bundle, so it does not count as another program.
  write_text(ws.bundle / "bin/foldmix-plugin-installer-cli", "the command-line tool", fs::perms(0755));
  const auto located = locate_bundle(ws.bundle / kProgram);
  ASSERT_TRUE(located.has_value()) << located.error();
  EXPECT_EQ(*located, ws.bundle);
}

TEST(LocateBundle, RefusesWhatIsNoBundleOfItsOwn) {
  struct Case {
    std::string name;
    std::function<fs::path(const Workspace&)> prepare;  // the executable
    std::string error;  // after "This copy of the installer cannot update itself: ", {root} for the workspace
  };
  // Where the program is in "bin", the error names the folder above it. In BuildTree it is not,
  // and in ProgramMissing there is no such file; there the error names the folder that directly
  // holds the given path.
  const Case cases[] = {
      {"BuildTree",
       [](const Workspace& ws) {
         write_text(ws.work / "build" / kProgramName, "program", fs::perms(0755));
         return ws.work / "build" / kProgramName;
       },
       "{root}/work/build is not an installed bundle"},
      {"NoMarker",
       [](const Workspace& ws) {
         fs::remove(ws.bundle / kBundleMarker);
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer is not an installed bundle"},
      {"MarkerIsAFolder",
       [](const Workspace& ws) {
         fs::remove(ws.bundle / kBundleMarker);
         // Something of the right name exists, but it has to be a regular file to count as the
         // marker.
         fs::create_directory(ws.bundle / kBundleMarker);
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer is not an installed bundle"},
      {"MarkerIsALink",
       [](const Workspace& ws) {
         fs::remove(ws.bundle / kBundleMarker);
         // The link leads to a regular file, so a check that follows links would accept it. The
         // marker has to be judged without following.
         fs::create_symlink(ws.outside / "target.txt", ws.bundle / kBundleMarker);
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer is not an installed bundle"},
      {"OtherProgramsBesideIt",
       [](const Workspace& ws) {
         write_text(ws.bundle / "bin/python3", "another program", fs::perms(0755));
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer holds other programs, so it is not a bundle of its own"},
      {"OtherEntriesAtItsTop",
       [](const Workspace& ws) {
         // A stray file at the top suggests that the folder is used for more than the bundle, and
         // replacing the folder would take that file with it.
         write_text(ws.bundle / ".bashrc", "# a home folder");
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer holds more than bin, lib, libexec, share and the bundle marker, so it is not "
       "a bundle of its own"},
      {"OtherHelpersBesideIt",
       [](const Workspace& ws) {
         write_text(ws.bundle / "libexec/other-program/tool", "another program's helper", fs::perms(0755));
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer holds other programs' helpers, so it is not a bundle of its own"},
      {"ProgramNotExecutable",
       [](const Workspace& ws) {
         // The marker and the file are in place; the missing execute bits alone make the folder no
         // bundle.
         fs::permissions(ws.bundle / kProgram, fs::perms(0644));
         return ws.bundle / kProgram;
       },
       "{root}/apps/Foldmix Installer is not an installed bundle"},
      {"ProgramMissing",
       [](const Workspace& ws) { return ws.bundle / "bin/gone"; },
       "{root}/apps/Foldmix Installer/bin is not an installed bundle"},
      {"SystemFolder", [](const Workspace&) { return fs::path("/usr/bin/env"); },
       "/usr is a system folder, not a bundle of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace ws;
    const fs::path executable = c.prepare(ws);
    std::string expected = "This copy of the installer cannot update itself: " + c.error;
    // The number 6 below is the length of the mark "{root}". Only the first mark is replaced, and
    // no case has a second.
    if (const size_t at = expected.find("{root}"); at != std::string::npos)
      expected.replace(at, 6, ws.temp.path().string());

    const auto located = locate_bundle(executable);

    ASSERT_FALSE(located.has_value());
    EXPECT_EQ(located.error(), expected);
  }
}

// A shared prefix is refused before its marker is even looked for, so a
// marker left there by an install into the prefix changes nothing.
TEST(CheckBundle, RefusesSystemFolders) {
  for (const char* folder : {"/", "/usr", "/usr/local", "/usr/lib", "/tmp", "/opt"}) {
    // Not each of these folders exists on each system, so missing ones are left out and not
    // counted as failures.
    if (!fs::is_directory(folder)) continue;
    SCOPED_TRACE(folder);
    const auto checked = check_bundle(folder);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), std::string("This copy of the installer cannot update itself: ") + folder +
                                   " is a system folder, not a bundle of its own");
  }
}

// --- the elevated path -----------------------------------------------------

const std::string kSignature = "untrusted comment: test\nRUT0...\n";

// A fake pkexec and a fake helper in the bundle, both shell scripts.
struct Elevated {
  // `pkexec` and `helper` are script bodies, and "exec \"$@\"" in the first makes the second run
  // in its place. The helper's exit code, signal and error output then reach the caller as those
  // of pkexec itself.
  std::string name;
  std::string pkexec;  // the script's body after "#!/bin/sh"
  std::string helper;
  std::string error;  // empty: success
};

// The fakes alone, as the tools of a user whose home the test does not look
// at: nothing else can stand in for pkexec.
platform::Tools only(const FakeTools& fakes) { return fakes.tools(fakes.dir()); }

TEST(ReplaceBundleElevated, ReportsWhatPkexecAndTheHelperSaid) {
  // pkexec exits with 126 when the user dismisses the dialog and with 127 when authorisation
  // fails, and both get the same message. In HelperLastLine the last line with text is taken and
  // trimmed: "  The reason.  " gives "The reason.", while the noise before it and the empty line
  // after it are dropped. Without any output, the message falls back to the exit code or to the
  // helper having been stopped.
  const Elevated cases[] = {
      {"Dismissed", "exit 126", "exit 0", "Administrator rights were refused: the installer was not updated"},
      {"NotAuthorised", "echo 'Error executing command as another user: Not authorized' >&2; exit 127", "exit 0",
       "Administrator rights were refused: the installer was not updated"},
      {"HelperSucceeds", "exec \"$@\"", "exit 0", ""},
      {"HelperLastLine", "exec \"$@\"", "echo 'pkexec noise' >&2; printf '  The reason.  \\n\\n' >&2; exit 1",
       "The reason."},
      {"HelperSilent", "exec \"$@\"", "exit 3",
       "The update helper failed with exit code 3: the installer was not updated"},
      {"HelperKilled", "exec \"$@\"", "kill -KILL $$",
       "The update helper was stopped before it finished: the installer was not updated"},
  };
  for (const Elevated& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace ws;
    const FakeTools tools;
    write_text(tools.dir() / "pkexec", "#!/bin/sh\n" + c.pkexec + "\n", fs::perms(0755));
    write_text(ws.bundle / kHelper, "#!/bin/sh\n" + c.helper + "\n", fs::perms(0755));
    craft(ws.archive, new_bundle("new"));

    // None of these scripts reads the archive or the signature. In HelperSucceeds the bundle is
    // therefore not replaced, and the test looks at the reported result alone.
    const auto replaced = replace_bundle_elevated(ws.archive, kSignature, ws.bundle, "1.0.0", only(tools));

    if (c.error.empty()) {
      EXPECT_TRUE(replaced.has_value()) << replaced.error();
    } else {
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error(), c.error);
    }
  }
}

TEST(ReplaceBundleElevated, HandsTheHelperFixedArgumentsAndTheSignatureInAPrivateFile) {
  const Workspace ws;
  const FakeTools tools;
  // Records what it is given, one argument per line: $1 is the helper, $2 the archive, $3 the
  // signature file and $4 the version. The signature and its folder's mode are captured while the
  // script runs, because that folder is gone afterwards. Exiting with 126 ends the attempt as a
  // dismissed dialog, so no helper is started.
  write_text(tools.dir() / "pkexec",
             "#!/bin/sh\n"
             "dir=${0%/*}\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args\"\n"
             "cp \"$3\" \"$dir/signature\"\n"
             "stat -c %a \"${3%/*}\" > \"$dir/folder-mode\"\n"
             "exit 126\n",
             fs::perms(0755));
  craft(ws.archive, new_bundle("new"));
  // Passed in relative form on purpose of the check below, which expects the absolute path: pkexec
  // by default starts the program in another working folder, where a relative path would lead
  // elsewhere.
  const fs::path relative_archive = fs::relative(ws.archive);

  const auto replaced = replace_bundle_elevated(relative_archive, kSignature, ws.bundle, "1.0.0", only(tools));

  ASSERT_FALSE(replaced.has_value());
  std::vector<std::string> args;
  std::istringstream lines(testing::file_text(tools.dir() / "args"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  // An ASSERT, because the lines below index into the vector. The bundle's path contains a space
  // and still has to arrive as one argument.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], (ws.bundle / kHelper).string());
  EXPECT_EQ(args[1], ws.archive.string());
  EXPECT_EQ(fs::path(args[2]).filename(), "update.minisig");
  EXPECT_EQ(args[3], "1.0.0") << "the offered version; the helper finds the bundle itself";
  EXPECT_EQ(testing::file_text(tools.dir() / "signature"), kSignature);
  // Mode 700 keeps other users from entering the folder, so they can neither read nor exchange the
  // signature before the helper opens it.
  EXPECT_EQ(testing::file_text(tools.dir() / "folder-mode"), "700\n");
  EXPECT_FALSE(fs::exists(fs::path(args[2]).parent_path())) << "the signature's folder is removed afterwards";
  ws.expect_untouched();
}

TEST(ReplaceBundleElevated, ExplainsWhatIsMissing) {
  const Workspace ws;
  // Starts without a pkexec, which the test adds later; hence not const. The archive is not made
  // at all, so these refusals must come before anything reads it.
  FakeTools tools;
  const auto replaced = replace_bundle_elevated(ws.archive, kSignature, ws.bundle, "1.0.0", only(tools));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "The installer's folder " + ws.bundle.string() +
                                  " is not writable, and this system has no way to ask for an administrator's "
                                  "password (pkexec)");
  // From here on pkexec is present, so the next refusal is due to the missing helper.
  tools.add("pkexec");
  fs::remove(ws.bundle / kHelper);
  const auto no_helper = replace_bundle_elevated(ws.archive, kSignature, ws.bundle, "1.0.0", only(tools));
  ASSERT_FALSE(no_helper.has_value());
  EXPECT_EQ(no_helper.error(), "The installer's update helper is missing: " + (ws.bundle / kHelper).string());

  // Now helper and marker are both missing and the error is about the bundle, which shows that the
  // bundle is checked before the helper.
  fs::remove(ws.bundle / kBundleMarker);
  const auto no_bundle = replace_bundle_elevated(ws.archive, kSignature, ws.bundle, "1.0.0", only(tools));
  ASSERT_FALSE(no_bundle.has_value());
  EXPECT_EQ(no_bundle.error(), "This copy of the installer cannot update itself: " + ws.bundle.string() +
                                   " is not an installed bundle");
  // The fake was available for the last two attempts but was not run: both were refused before
  // asking for a password.
  EXPECT_TRUE(tools.calls("pkexec").empty()) << "no password is asked for";
}

// --- the helper ------------------------------------------------------------

#if !defined(__APPLE__)
const fs::path kBuiltHelper = testing::stand_ins_dir() / kHelperName;

// The real helper behind a pkexec that runs its arguments: this build has
// no update key unless one was configured, and either way the archive here
// is not signed by it, so the helper refuses and says why in one line.
TEST(UpdateHelperProgram, RefusesThroughPkexecAndLeavesTheBundleWhole) {
  if (!fs::exists(kBuiltHelper)) GTEST_SKIP() << "build the foldmix-update-helper target first";
  const Workspace ws;
  const FakeTools tools;
  write_text(tools.dir() / "pkexec", "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
  // The workspace already has a file in the helper's place, so the copy needs permission to
  // overwrite it.
  fs::copy_file(kBuiltHelper, ws.bundle / kHelper, fs::copy_options::overwrite_existing);
  craft(ws.archive, new_bundle("new"));

  const auto replaced = replace_bundle_elevated(ws.archive, kSignature, ws.bundle, "1.0.0", only(tools));

  ASSERT_FALSE(replaced.has_value());
  // The wording depends on the build's configured key and on the account the test runs under, so
  // the test requires one non-empty line and no particular text.
  EXPECT_FALSE(replaced.error().empty());
  EXPECT_EQ(replaced.error().find('\n'), std::string::npos);
  // The helper in the bundle is now the real one, so the tree no longer equals kOldBundle and the
  // program alone is compared.
  const Tree after = tree(ws.bundle);
  EXPECT_EQ(after.at(kProgram), kOldBundle.at(kProgram));
  EXPECT_EQ(ws.beside_bundle().size(), 1u);
}

TEST(UpdateHelperProgram, ExitsWithTwoOnWrongArguments) {
  if (!fs::exists(kBuiltHelper)) GTEST_SKIP() << "build the foldmix-update-helper target first";
  const TempDir temp;
  // The helper takes three arguments: archive, signature and version. None and four are both
  // refused with exit code 2, which also differs from the 126 and 127 that run() gives when the
  // program cannot be started.
  EXPECT_EQ(run({kBuiltHelper.string()}, temp.path()), 2);
  EXPECT_EQ(run({kBuiltHelper.string(), "a", "b", "c", "d"}, temp.path()), 2);
}
#endif

std::string base64(std::string_view bytes) {
  // libsodium's length macro counts the terminating NUL, which the encoder writes into the buffer
  // too: 3 bytes take 4 characters plus the NUL, so 5 are reserved and 4 remain. An empty input
  // reserves 1 and leaves an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A key pair and signatures made by minisign, as the build and the update
// manifest carry them: the Base64 text of the key and signature files.
class Signer {
 public:
  Signer() {
    // The option -W makes a key without a password, so minisign does not stop to ask for one.
    // EXPECT is used because the ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(run({"minisign", "-G", "-p", "key.pub", "-s", "key.sec", "-W"}, temp_.path()), 0);
    public_key = base64(testing::file_text(temp_.path() / "key.pub"));
  }

  // minisign runs in this object's own folder, so `file` has to be an absolute path. The signature
  // file has a fixed name and is written anew for each call; the caller gets its text and not its
  // path.
  std::string sign(const fs::path& file) const {
    const fs::path signature = temp_.path() / "signature.minisig";
    EXPECT_EQ(run({"minisign", "-S", "-s", "key.sec", "-m", file.string(), "-x", signature.string()}, temp_.path()),
              0);
    return base64(testing::file_text(signature));
  }

  std::string public_key;

 private:
  TempDir temp_;
};

// A bundle of version 0.0.54 below the build tree, where every folder from
// the root down is root's alone on a build machine, with the helper's place
// in it; `outside` beside it must never change.
class ProtectedWorkspace {
 public:
  ProtectedWorkspace() {
    fs::permissions(temp.path(), fs::perms(0755));
    testing::make_test_bundle(bundle, "0.0.54", TestProgram::starts);
    write_text(bundle / kHelper, "the helper", fs::perms(0755));
    write_text(outside / "target.txt", "original");
    fs::create_directories(work);
    // The modes are set explicitly because the umask may allow group write access, which would
    // make the helper refuse the bundle for a reason the test is not about.
    for (const fs::path& folder : {apps, bundle, bundle / "bin", bundle / "libexec", bundle / kLibexecFolder})
      fs::permissions(folder, fs::perms(0755));
  }

  // Why this machine cannot hold such a bundle, if it cannot.
  std::optional<std::string> unusable() const {
    // Asks first whether the test runs as root, since otherwise the folders it made belong to
    // another user. The second question uses the real check on the real path and so covers the
    // folders above the workspace, which the test cannot change.
    if (::geteuid() != 0) return "the bundle must belong to root: run as root";
    auto opened = platform::open_protected_folder(bundle);
    if (!opened) return "the build tree is not only root's to change here: " + opened.error();
    return std::nullopt;
  }

  HelperSelf self(std::string_view key) const { return {.program = bundle / kHelper, .public_key = key, .running_version = "0.0.54"}; }

  // A signed archive of a bundle stating `version` with `program`.
  HelperRequest signed_update(const Signer& signer, const std::string& version, TestProgram program,
                              const std::string& offered) const {
    // The version in the marker and the `offered` one are separate parameters, so a test can offer
    // one version and deliver another. The program's bytes matter here, because the helper checks
    // and starts it. There is no helper in the archive.
    craft(archive, {{"new/", 'd', "", 0755},
                    {"new/.foldmix-bundle", 'f', "Foldmix Plugin Installer bundle\nversion: " + version + "\n"},
                    {"new/" + kProgram, 'f', testing::test_program_bytes(program), 0755}});
    // Signed after craft() has closed the file; the signature covers the finished bytes, so the
    // archive must not be written again afterwards.
    write_text(work / "update.minisig", signer.sign(archive));
    return {archive, work / "update.minisig", offered};
  }

  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Made in the build tree and not in the system's temporary folder, which other users can write
  // to and which would fail the check of the path's folders.
  const TempDir temp{testing::build_dir()};
  const fs::path apps = temp.path() / "apps";
  const fs::path bundle = apps / "foldmix-plugin-installer";
  const fs::path outside = temp.path() / "outside";
  const fs::path work = temp.path() / "work";
  const fs::path archive = work / "update.tar.gz";
};

// A macro and not a function, because GTEST_SKIP returns from the function it is written in.
// Inside a loop over cases it therefore ends the whole test, which is right since the reason lies
// in the machine and not in the case.
#define SKIP_UNLESS_USABLE(ws) \
  if (const auto why = (ws).unusable()) GTEST_SKIP() << *why

TEST(UpdateHelper, ReplacesItsOwnBundleWithTheOfferedNewerVersion) {
  const ProtectedWorkspace ws;
  SKIP_UNLESS_USABLE(ws);
  const Signer signer;
  const HelperRequest request = ws.signed_update(signer, "0.0.55", TestProgram::starts, "0.0.55");

  const auto replaced = update_helper_main(request, ws.self(signer.public_key));

  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(testing::file_text(ws.bundle / kBundleMarker), "Foldmix Plugin Installer bundle\nversion: 0.0.55\n");
  EXPECT_EQ(testing::file_text(ws.bundle / kProgram), testing::test_program_bytes(TestProgram::starts));
  // The old helper was in the bundle and the archive has none, so its absence shows that the
  // folder was exchanged and not merged with the old one.
  EXPECT_FALSE(fs::exists(ws.bundle / kHelper)) << "the whole bundle was replaced";
  EXPECT_EQ(ws.beside_bundle(), std::vector<std::string>{ws.bundle.filename().string()});
  EXPECT_EQ(testing::tree_of(ws.outside), (testing::Tree{{"target.txt", "file:original"}}));
}

// A vendor rotating its key builds the new key in beside the old one.
TEST(UpdateHelper, AcceptsAnUpdateSignedByAnyOfTheBuildsKeys) {
  const ProtectedWorkspace ws;
  SKIP_UNLESS_USABLE(ws);
  // Two independent key pairs; the update is signed with the second, so checking the first key
  // alone would refuse it.
  const Signer old_key, new_key;
  const HelperRequest request = ws.signed_update(new_key, "0.0.55", TestProgram::starts, "0.0.55");
  // A line break separates the keys here; a semicolon does so in the AnUnreadableKeyInTheBuild
  // case below.
  const std::string keys = old_key.public_key + "\n" + new_key.public_key;

  const auto replaced = update_helper_main(request, ws.self(keys));

  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(testing::file_text(ws.bundle / kBundleMarker), "Foldmix Plugin Installer bundle\nversion: 0.0.55\n");
}

// Signed by the build's key, so the signature alone would let each through.
TEST(UpdateHelper, RefusesAReplayedOrUnrunnableBundleAndChangesNothing) {
  const std::string here(platform::native_architecture());
  struct Case {
    std::string name;
    std::string version;
    TestProgram program;
    std::string error;
  };
  // The first two cases deliver an older or equal version under a newer offer: the marker says
  // 0.0.54 or 0.0.50 while 0.0.55 was offered, and the difference is the reason to refuse. The
  // last two have the right version, so the refusal comes from the program itself.
  const Case cases[] = {
      {"RunningVersionOfferedAsNewer", "0.0.54", TestProgram::starts,
       "The update was refused: it holds version 0.0.54, not the offered 0.0.55"},
      {"OlderVersionOfferedAsNewer", "0.0.50", TestProgram::starts,
       "The update was refused: it holds version 0.0.50, not the offered 0.0.55"},
      {"AnotherProcessor", "0.0.55", TestProgram::other_machine,
       "The update was refused: its program is built for " + testing::other_architecture_name() +
           ", not for this computer (" + here + ")"},
      {"ProgramDoesNotStart", "0.0.55", TestProgram::fails,
       "The update was refused: its program failed with exit code 1 when asked for its version"},
  };
  // One key pair serves all cases, since the key is the same valid one throughout.
  const Signer signer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectedWorkspace ws;
    SKIP_UNLESS_USABLE(ws);
    // Taken before the update and compared afterwards, because the program in this bundle comes
    // from the support code and no constant describes it.
    const testing::Tree before = testing::tree_of(ws.bundle);
    const HelperRequest request = ws.signed_update(signer, c.version, c.program, "0.0.55");

    const auto replaced = update_helper_main(request, ws.self(signer.public_key));

    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), c.error);
    EXPECT_EQ(testing::tree_of(ws.bundle), before);
    EXPECT_EQ(ws.beside_bundle(), std::vector<std::string>{ws.bundle.filename().string()});
  }
}

TEST(UpdateHelper, RefusesABundleOthersThanTheAdministratorCouldChange) {
  struct Case {
    std::string name;
    // Spoils the workspace; returns where the helper program is.
    std::function<fs::path(const ProtectedWorkspace&)> prepare;
    std::string error;  // {apps} for the bundle's folder, {temp} for the workspace
  };
  // The common start of three of the errors. The rest names the first folder on the path that does
  // not meet the rule, and why.
  const std::string only_root = "The update helper only replaces a bundle that only the administrator can change: ";
  const Case cases[] = {
      {"FolderOwnedByAUser",
       [](const ProtectedWorkspace& ws) {
         // The bundle itself still belongs to root, but the owner of the folder above could rename
         // it and put another in its place. So the folders above it count as well.
         EXPECT_EQ(::chown(ws.apps.c_str(), 65534, 65534), 0);
         return ws.bundle / kHelper;
       },
       only_root + "{apps} belongs to user 65534, not to the administrator"},
      {"BundleWritableByOthers",
       [](const ProtectedWorkspace& ws) {
         fs::permissions(ws.bundle, fs::perms(0777));
         return ws.bundle / kHelper;
       },
       only_root + "{apps}/foldmix-plugin-installer can be changed by users other than the administrator"},
      {"ReachedThroughALink",
       [](const ProtectedWorkspace& ws) {
         // The link leads to the very same bundle, and its real folders are in order. It is
         // refused because the path to it runs through a link, which could be pointed elsewhere
         // between the check and the replacement.
         fs::create_symlink(ws.apps, ws.temp.path() / "redirect");
         return ws.temp.path() / "redirect/foldmix-plugin-installer" / kHelper;
       },
       only_root + "{temp}/redirect is a symbolic link"},
      {"HelperOutsideABundle", [](const ProtectedWorkspace& ws) { return ws.work / kHelperName; },
       "This copy of the installer cannot update itself: the update helper {temp}/work/foldmix-update-helper is not "
       "inside an installed bundle"},
      {"NoBundleMarker",
       [](const ProtectedWorkspace& ws) {
         fs::remove(ws.bundle / kBundleMarker);
         return ws.bundle / kHelper;
       },
       "This copy of the installer cannot update itself: {apps}/foldmix-plugin-installer is not an installed bundle"},
  };
  const Signer signer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectedWorkspace ws;
    SKIP_UNLESS_USABLE(ws);
    // The update is valid and is signed before the workspace is spoiled, so the refusal must come
    // from the folders and not from the archive.
    const HelperRequest request = ws.signed_update(signer, "0.0.55", TestProgram::starts, "0.0.55");
    HelperSelf self = ws.self(signer.public_key);
    // `prepare` runs before the snapshot below, because some cases change the bundle itself;
    // NoBundleMarker removes a file from it.
    self.program = c.prepare(ws);
    const testing::Tree before = testing::tree_of(ws.bundle);

    const auto replaced = update_helper_main(request, self);

    ASSERT_FALSE(replaced.has_value());
    std::string expected = c.error;
    // Replaces the first occurrence of each mark; a mark that is not in the text is passed over.
    for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{apps}", ws.apps}, {"{temp}", ws.temp.path()}}) {
      if (const size_t at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value.string());
    }
    EXPECT_EQ(replaced.error(), expected);
    EXPECT_EQ(testing::tree_of(ws.bundle), before);
    EXPECT_EQ(ws.beside_bundle(), std::vector<std::string>{ws.bundle.filename().string()});
  }
}

// Refusals that come before the helper looks for its bundle at all.
TEST(UpdateHelper, RefusesAnArchiveItCannotTrust) {
  struct Case {
    std::string name;
    // Prepares the workspace; returns the key the helper is given.
    std::function<std::string(const Workspace&, const Signer&)> prepare;
    std::string error;  // {work} for the work folder; with a "..." at its end, how the error starts
  };
  // Leaves a correctly signed archive in the workspace and returns the matching key. The cases
  // start from this state and spoil one thing, so that thing is the reason for the refusal.
  const auto signed_archive = [](const Workspace& ws, const Signer& signer) {
    craft(ws.archive, new_bundle("new"));
    write_text(ws.work / "update.minisig", signer.sign(ws.archive));
    return signer.public_key;
  };
  const Case cases[] = {
      {"NoKeyInTheBuild",
       [&](const Workspace& ws, const Signer& signer) {
         // The key is dropped here and blank text returned in its place: white space alone counts
         // as no key and not as an unreadable one.
         signed_archive(ws, signer);
         return std::string(" \n");
       },
       "This build has no key to verify updates with, so it does not install any"},
      {"OnlySeparatorsInTheBuild",
       [&](const Workspace& ws, const Signer& signer) {
         signed_archive(ws, signer);
         return std::string(" ;\n;");
       },
       "This build has no key to verify updates with, so it does not install any"},
      {"AnUnreadableKeyInTheBuild",
       [&](const Workspace& ws, const Signer& signer) { return signed_archive(ws, signer) + ";not-a-key"; },
       "The configured update key 2 of 2 cannot be read: it is not Base64 text"},
      {"ArchiveChangedAfterSigning",
       [&](const Workspace& ws, const Signer& signer) {
         const std::string key = signed_archive(ws, signer);
         // Writes a different archive over the signed one and leaves the old signature, which no
         // longer fits the bytes.
         craft(ws.archive, new_bundle("new", {{"new/extra", 'f', "x"}}));
         return key;
       },
       "The update's signature does not match: the archive may be damaged or not from the vendor"},
      {"AnotherKey",
       [&](const Workspace& ws, const Signer& signer) {
         signed_archive(ws, signer);
         // Makes a second key pair just for its public key. The signature is intact, but it was
         // made with a key the helper was not given.
         return Signer().public_key;
       },
       "The update was signed with another key ..."},
      {"SignatureMissing",
       [&](const Workspace& ws, const Signer& signer) {
         const std::string key = signed_archive(ws, signer);
         fs::remove(ws.work / "update.minisig");
         return key;
       },
       "Failed to read the update's signature {work}/update.minisig: No such file or directory"},
      {"SignatureIsAFifo",
       [&](const Workspace& ws, const Signer& signer) {
         const std::string key = signed_archive(ws, signer);
         fs::remove(ws.work / "update.minisig");
         // Opening a FIFO for reading normally waits for a writer, and there is none here. The
         // helper has to see that it is no regular file without getting stuck on it.
         EXPECT_EQ(::mkfifo((ws.work / "update.minisig").c_str(), 0600), 0);
         return key;
       },
       "Failed to read the update's signature {work}/update.minisig: not a regular file"},
      {"ArchiveMissing",
       [&](const Workspace& ws, const Signer& signer) {
         const std::string key = signed_archive(ws, signer);
         fs::remove(ws.archive);
         return key;
       },
       "Failed to read the update archive {work}/update.tar.gz: No such file or directory"},
  };
  const Signer signer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain workspace is enough and root is not needed, because these refusals come before the
    // helper looks at the ownership of its bundle.
    const Workspace ws;
    const std::string key = c.prepare(ws, signer);

    const auto replaced = update_helper_main({ws.archive, ws.work / "update.minisig", "1.0.0"},
                                            {.program = ws.bundle / kHelper, .public_key = key, .running_version = "0.0.54"});

    ASSERT_FALSE(replaced.has_value());
    std::string expected = c.error;
    if (const size_t at = expected.find("{work}"); at != std::string::npos) expected.replace(at, 6, ws.work.string());
    // The trailing dots are cut off and the rest is compared as a prefix: "... another key ..."
    // becomes "... another key ". What follows depends on keys that are made anew in each run.
    if (expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(replaced.error().starts_with(expected)) << replaced.error();
    } else {
      EXPECT_EQ(replaced.error(), expected);
    }
    ws.expect_untouched();
  }
}

}  // namespace
}  // namespace foldmix::update
