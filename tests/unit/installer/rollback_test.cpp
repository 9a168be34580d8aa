// What installs keep (the current and the previous package with the list of
// their files), putting the previous version back, reinstalling the current
// one, and a kept store that holds what it should not.

#include "common/safe_tree.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "installer/places.hpp"
#include "installer/restore.hpp"
#include "installer/status.hpp"
#include "support/capture_logger.hpp"
#include "support/crafted_zip.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string manifest(std::string_view id, std::string_view version) {
  return testing::extension_manifest({.bundle_id = id, .version = version});
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Ways a kept list can be damaged after it was written; the reader refuses each.
using Damage = void (*)(json&);
const std::pair<std::string_view, Damage> kDamages[] = {
    {"a ../ path", [](json& list) { list["files"][0]["path"] = "../index.html"; }},
    {"a name longer than any file system takes",
     [](json& list) { list["files"][0]["path"] = "js/" + std::string(kMaxListedNameBytes + 1, 'n'); }},
};

void damage(const fs::path& list_file, Damage how) {
  json list = json::parse(testing::file_text(list_file));
  how(list);
  std::ofstream(list_file, std::ios::trunc) << list.dump();
}

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.add("defaults"); }

  // A package of `version` whose files differ from every other version's,
  // with the file `extra` too when one is named.
  fs::path package(std::string_view version, std::string_view id = kBundleId, std::optional<std::string> extra = {}) {
    json entries = json::array({
        {{"name", "CSXS/manifest.xml"}, {"data", manifest(id, version)}, {"method", "deflate"}},
        {{"name", "index.html"}, {"data", fmt::format("<p>{}</p>", version)}, {"method", "store"}},
        {{"name", fmt::format("js/only-in-{}.js", version)}, {"data", "1"}, {"method", "deflate"}},
    });
    if (extra) entries.push_back({{"name", *extra}, {"data", "extra"}, {"method", "deflate"}});
    const fs::path zip = work_.path() / fmt::format("{}-{}.zxp", id, version);
    auto made = testing::craft_zip({{"writer", "zipfile"}, {"entries", entries}}, zip);
    EXPECT_TRUE(made && made->success()) << "could not build " << zip;
    return zip;
  }

  testing::Tree install(std::string_view version) {
    auto installed = install_from_file(places(), package(version));
    EXPECT_TRUE(installed) << installed.error();
    return testing::tree_of(plugin());
  }

  fs::path extensions() const { return home_.extensions_dir(); }
  fs::path plugin() const { return home_.plugin_dir(); }
  fs::path store() const { return places().kept_versions(); }
  std::vector<std::string> store_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store())) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  // Empties the sandbox's home, for the next case of a table.
  void start_afresh() {
    for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
  }
  // Both the choice and the restore refuse with `error`, and nothing in the
  // home changes.
  void expect_refused_leaving_all(std::string_view error) {
    const testing::Tree before = testing::tree_of(home_.path());
    const auto choice = restore_choice(places());
    ASSERT_FALSE(choice);
    EXPECT_EQ(choice.error(), error);
    const auto restored = restore_previous_version(places());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), error);
    EXPECT_EQ(testing::tree_of(home_.path()), before);
  }
  // The newest kept version's list file, whichever version it holds.
  fs::path newest_list() const {
    unsigned long newest = 0;
    for (const auto& name : store_entries()) newest = std::max(newest, std::strtoul(name.c_str(), nullptr, 10));
    return store() / std::to_string(newest) / kKeptFileList;
  }
  std::pair<std::string, std::string> kept_pair() const {
    const KeptVersions kept = read_kept_versions(places());
    return {kept.current ? kept.current->version() : "-", kept.previous ? kept.previous->version() : "-"};
  }

  testing::TempDir work_;
  // The sandbox's places, whose tools are the fakes.
  Places places() const { return home_.places_with_tools({tools_.dir()}); }

  testing::SandboxHome home_;
  testing::FakeTools tools_;
};

TEST_F(RollbackTest, EachInstallKeepsItsPackageAndFileListAndOnlyTheLastTwoStay) {
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("-"), std::string("-")));
  install("1.0.0");
  install("2.0.0");
  install("3.0.0");
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("3.0.0"), std::string("2.0.0")));
  EXPECT_THAT(store_entries(), ElementsAre("2", "3"));

  const KeptVersions kept = read_kept_versions(places());
  EXPECT_EQ(testing::file_text(kept.current->package()), testing::file_text(package("3.0.0")));
  EXPECT_TRUE(fs::exists(package("3.0.0"))) << "the user's own file is copied, not moved";
  EXPECT_TRUE(compare_files(plugin(), kept.current->list).none());
  // Marker included: the list is of everything the install put in place.
  EXPECT_EQ(kept.current->list.files.size(), 4u);
  EXPECT_EQ(kept.current->list.files[0].path, ".foldmix-version");
  // Owner-only, and nothing of it where CEP looks.
  EXPECT_EQ(mode_of(store()), 0700u);
  EXPECT_EQ(mode_of(kept.current->folder), 0700u);
  EXPECT_EQ(mode_of(kept.current->package()), 0600u);
  EXPECT_EQ(mode_of(kept.current->folder / kKeptFileList), 0600u);
  EXPECT_THAT(testing::tree_of(extensions().parent_path()), ::testing::Each(::testing::Key(StartsWith("extensions"))));
}

TEST_F(RollbackTest, RollbackPutsThePreviousVersionBackWholeAndKeepsTheOneItReplaced) {
  const testing::Tree first = install("1.0.0");
  const testing::Tree second = install("2.0.0");
  ASSERT_NE(first, second);
  const auto defaults_before = tools_.calls("defaults").size();

  auto choice = restore_choice(places());
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->installed, "2.0.0");
  EXPECT_EQ(choice->previous, "1.0.0");
  EXPECT_TRUE(choice->installed_kept);
  auto restored = restore_previous_version(places());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(to_json(*restored).dump(), R"({"version":"1.0.0","replaced":"2.0.0"})");
  EXPECT_EQ(testing::tree_of(plugin()), first);
  EXPECT_EQ(get_plugin_status(places())->version, "1.0.0");
  EXPECT_THAT(testing::tree_of(extensions()), ::testing::Contains(::testing::Key(kBundleId)));
  EXPECT_EQ(std::distance(fs::directory_iterator(extensions()), fs::directory_iterator()), 1);
  EXPECT_GT(tools_.calls("defaults").size(), defaults_before) << "the debug mode was not switched on";
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("1.0.0"), std::string("2.0.0")));
  EXPECT_EQ(store_entries().size(), 2u);

  // And back again: the two versions trade places each time.
  ASSERT_TRUE(restore_previous_version(places()));
  EXPECT_EQ(testing::tree_of(plugin()), second);
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));
}

TEST_F(RollbackTest, WithNothingToRestoreRollbackFailsAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string_view error;
  };
  const Case cases[] = {
      {"nothing installed", [] {}, kNothingInstalledToRestore},
      {"one version installed", [this] { install("1.0.0"); }, kNoPreviousVersionKept},
      {"uninstalled after two installs",
       [this] {
         install("1.0.0");
         install("2.0.0");
         ASSERT_TRUE(uninstall_plugin(places()));
       },
       kNothingInstalledToRestore},
      {"installed by hand",
       [this] {
         const fs::path folder = plugin() / "CSXS";
         fs::create_directories(folder);
         std::ofstream(folder / "manifest.xml") << manifest(kBundleId, "0.5");
       },
       kNoPreviousVersionKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.arrange();
    expect_refused_leaving_all(c.error);
  }
}

TEST_F(RollbackTest, AKeptPackageThatIsNoLongerTheExtensionIsRefused) {
  install("1.0.0");
  const testing::Tree second = install("2.0.0");
  const fs::path previous = read_kept_versions(places()).previous->package();
  fs::copy_file(package("1.0.0", "com.example.other"), previous, fs::copy_options::overwrite_existing);

  const auto restored = restore_previous_version(places());
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error(), HasSubstr("is not the Foldmix Plugin: its manifest names the bundle"));
  EXPECT_EQ(testing::tree_of(plugin()), second);
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));
  EXPECT_THAT(store_entries(), ElementsAre("1", "2"));
}

TEST_F(RollbackTest, AFailedInstallKeepsNothingAndUninstallForgetsTheKeptVersions) {
  install("1.0.0");
  EXPECT_FALSE(install_from_file(places(), package("9.0.0", "com.example.other")));
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("1.0.0"), std::string("-")));
  EXPECT_THAT(store_entries(), ElementsAre("1"));

  install("2.0.0");
  fs::create_directories(places().set_aside() / "old copy");
  ASSERT_TRUE(uninstall_plugin(places()));
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_TRUE(fs::exists(places().set_aside() / "old copy")) << "what a repair set aside stays";
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("-"), std::string("-")));
}

TEST_F(RollbackTest, ReinstallPutsTheCurrentVersionBackOverChangedFiles) {
  EXPECT_EQ(reinstall_current_version(places()).error(), kNoCurrentVersionKept);
  install("1.0.0");
  const testing::Tree second = install("2.0.0");
  std::ofstream(plugin() / "index.html") << "edited by hand";
  fs::remove(plugin() / "js/only-in-2.0.0.js");

  const auto reinstalled = reinstall_current_version(places());
  ASSERT_TRUE(reinstalled) << reinstalled.error();
  EXPECT_EQ(reinstalled->version, "2.0.0");
  EXPECT_EQ(testing::tree_of(plugin()), second);
  // The kept versions stay as they were: the previous one is still there.
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));
  EXPECT_THAT(store_entries(), ElementsAre("1", "2"));
}

// What a user wrote into a kept list or into the marker reaches neither the
// marker nor an answer: the rollback refuses and changes nothing.
TEST_F(RollbackTest, AVersionThatIsNoVersionNumberIsNeverRestored) {
  install("1.0.0");
  install("2.0.0");
  const fs::path list = read_kept_versions(places()).previous->folder / kKeptFileList;
  const std::string kept_list = testing::file_text(list);
  json tampered = json::parse(kept_list);
  tampered["version"] = "\x1b]0;owned\x07\x1b[2J";
  std::ofstream(list, std::ios::trunc) << tampered.dump();
  testing::captured_log().take();
  const testing::Tree before = testing::tree_of(home_.path());

  auto restored = restore_previous_version(places());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), kPreviousVersionUnreadable);
  EXPECT_EQ(testing::tree_of(home_.path()), before);
  EXPECT_EQ(testing::file_text(plugin() / kVersionMarker), "2.0.0");
  std::vector<std::string> warnings;
  for (const auto& record : testing::captured_log().take())
    if (record.level == logging::Level::Warn) warnings.push_back(record.message);
  EXPECT_THAT(warnings, ::testing::Contains(fmt::format("Ignoring the kept version in {}: it names no version number "
                                                        "(letters, digits and . - + _, at most 64 of them)",
                                                        list.parent_path().string())));

  // The marker fails the status the rollback starts with.
  std::ofstream(list, std::ios::trunc) << kept_list;
  std::ofstream(plugin() / kVersionMarker, std::ios::trunc) << "\x1b[2J1.0.0";
  const testing::Tree marked = testing::tree_of(home_.path());
  restored = restore_previous_version(places());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(),
            "Failed to read version file: it holds no version number "
            "(letters, digits and . - + _, at most 64 of them)");
  EXPECT_EQ(testing::tree_of(home_.path()), marked);
}

// The version before the installed one is the previous kept version, never
// one further back because the newest list cannot be read; that damaged
// version keeps its place, so the next rollback refuses rather than guess.
TEST_F(RollbackTest, WithTheNewestListDamagedRollbackGoesToTheVersionBeforeTheInstalledOne) {
  for (const auto& [name, how] : kDamages) {
    SCOPED_TRACE(name);
    start_afresh();
    install("1.0.0");
    const testing::Tree second = install("2.0.0");
    install("3.0.0");
    damage(newest_list(), how);
    const KeptVersions kept = read_kept_versions(places());
    EXPECT_TRUE(!kept.current && kept.current_unreadable);
    EXPECT_EQ(kept.previous->version(), "2.0.0");

    const auto choice = restore_choice(places());
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(to_json(*choice).dump(), R"({"version":"2.0.0","replaced":"3.0.0"})");
    EXPECT_FALSE(choice->installed_kept) << "3.0.0 cannot be restored afterwards: the dialog must not promise it";
    ASSERT_TRUE(restore_previous_version(places()));
    EXPECT_EQ(testing::tree_of(plugin()), second);
    EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("-")));

    const testing::Tree before = testing::tree_of(home_.path());
    const auto again = restore_previous_version(places());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kPreviousVersionUnreadable);
    EXPECT_EQ(testing::tree_of(home_.path()), before);
  }
}

// The marker says which kept version is installed; where the kept versions
// do not show which came before it, nothing is restored.
TEST_F(RollbackTest, WhereTheMarkerDoesNotShowTheVersionBeforeRollbackRefuses) {
  const auto mark = [this](std::string_view version) {
    std::ofstream(plugin() / kVersionMarker, std::ios::trunc) << version;
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"the marker names the previous version", [&] { mark("1.0.0"); }, unknown_previous_version("1.0.0")},
      {"the marker names a version nothing kept holds", [&] { mark("9.9"); }, unknown_previous_version("9.9")},
      {"the newest list damaged, the marker naming the previous version",
       [&] {
         damage(newest_list(), kDamages[0].second);
         mark("1.0.0");
       },
       unknown_previous_version("1.0.0")},
      {"the newest list damaged, no marker",
       [&] {
         damage(newest_list(), kDamages[0].second);
         fs::remove(plugin() / kVersionMarker);
       },
       unknown_previous_version(std::nullopt)},
      {"the same version kept twice", [&] { install("2.0.0"); }, std::string(kNoPreviousVersionKept)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    install("1.0.0");
    install("2.0.0");
    c.arrange();
    expect_refused_leaving_all(c.error);
  }
  EXPECT_EQ(unknown_previous_version("1.0.0"),
            "The kept versions do not show which version came before the installed one, 1.0.0, so nothing was "
            "restored");
}

// What the list's reader would refuse fails the keep, and so the install,
// before the swap: no list is kept that could not be read back.
TEST_F(RollbackTest, AListItsReaderWouldRefuseFailsTheKeepBeforeAnythingIsWritten) {
  install("1.0.0");
  const auto before = store_entries();
  const FileList list{"2.0.0", {{.path = "../index.html", .sha256 = std::string(64, '0'), .size = 1}}};
  const auto pending = PendingVersion::prepare(places(), package("2.0.0"), PackageSource::users_file, list, std::nullopt);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(),
            R"(Failed to write the file list: the path "../index.html" cannot be listed: it has an empty, "." or ".." part)");
  EXPECT_EQ(store_entries(), before);
}

// An entry whose path is longer than the system takes at once (4,096 bytes)
// is unpacked folder by folder; its list reads back, so a later check and
// rollback use this version's own list.
TEST_F(RollbackTest, AnInstallWithAPathLongerThanTheSystemTakesAtOnceKeepsAListThatReadsBack) {
  std::string long_path;
  for (int i = 0; i < 20; ++i) long_path += std::string(240, 'd') + "/";
  long_path += "deep.js";
  ASSERT_GT(long_path.size(), 4096u);
  install("1.0.0");
  ASSERT_TRUE(install_from_file(places(), package("2.0.0", kBundleId, long_path)));

  const KeptVersions kept = read_kept_versions(places());
  ASSERT_TRUE(kept.current);
  EXPECT_TRUE(std::ranges::any_of(kept.current->list.files, [&](const auto& file) { return file.path == long_path; }));
  EXPECT_TRUE(compare_files(plugin(), kept.current->list).none());
  EXPECT_EQ(restore_choice(places())->previous, "1.0.0");
  ASSERT_TRUE(restore_previous_version(places()));
  ASSERT_TRUE(restore_previous_version(places()));
  EXPECT_TRUE(compare_files(plugin(), read_kept_versions(places()).current->list).none());
  // The standard library's removal goes by whole paths, which this one is too long for.
  ASSERT_TRUE(remove_tree(plugin()));
}

// A kept version is read only when it is plainly the installer's own. A
// numbered folder of its own that cannot be read keeps its place among the
// kept versions: an older one is never taken for it.
TEST_F(RollbackTest, WhatIsNotAKeptVersionIsLeftOutAndAnUnreadableOneKeepsItsPlace) {
  install("1.0.0");
  install("2.0.0");
  fs::create_directory_symlink(store() / "2", store() / "7");  // a link, though numbered
  fs::create_directories(store() / "notes");
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));

  testing::captured_log().take();
  fs::create_directories(store() / "8");  // no list, no package
  fs::create_directories(store() / "9");
  std::ofstream(store() / "9" / kKeptFileList) << R"({"version":"9","files":[{"path":"../x","sha256":"0","size":0}]})";
  std::ofstream(store() / "9" / kKeptPackage) << "zip";
  const KeptVersions kept = read_kept_versions(places());
  EXPECT_TRUE(kept.current_unreadable && kept.previous_unreadable);
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("-"), std::string("-")));
  bool warned = false;
  for (const auto& record : testing::captured_log().take())
    warned |= record.level == logging::Level::Warn && record.message.starts_with("Ignoring the kept version in ");
  EXPECT_TRUE(warned);

  // The next install keeps its own and the one before it, nothing else.
  install("3.0.0");
  EXPECT_THAT(store_entries(), ElementsAre("10", "9"));
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("3.0.0"), std::string("-")));
}

// A link in place of the kept versions' folder is not followed: the install
// fails before anything installed changes, and nothing lands where it points.
TEST_F(RollbackTest, ALinkInPlaceOfTheStoreIsRefused) {
  const testing::Tree first = install("1.0.0");
  fs::remove_all(store());
  const testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), store());

  const auto installed = install_from_file(places(), package("2.0.0"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            fmt::format("Failed to keep version 2.0.0: {} is not a folder of this user's", store().string()));
  EXPECT_EQ(testing::tree_of(plugin()), first);
  EXPECT_THAT(testing::tree_of(elsewhere.path()), IsEmpty());
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("-"), std::string("-")));
}

// An install ended between its swap and numbering its kept version: the next
// change run records it when the extension holds its files, else drops it.
TEST_F(RollbackTest, APendingVersionIsRecordedOnlyWhenItIsWhatIsInstalled) {
  install("1.0.0");
  install("2.0.0");
  fs::rename(store() / "2", store() / "pending");
  EXPECT_EQ(read_kept_versions(places()).pending->version(), "2.0.0");
  // The change run settles first, so it reinstalls the recorded 2.0.0.
  const auto reinstalled = reinstall_current_version(places());
  ASSERT_TRUE(reinstalled) << reinstalled.error();
  EXPECT_EQ(reinstalled->version, "2.0.0");
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));
  EXPECT_FALSE(read_kept_versions(places()).pending);

  fs::create_directories(store() / "pending");
  fs::copy(read_kept_versions(places()).previous->folder, store() / "pending");  // 1.0.0, which is not installed
  ASSERT_TRUE(restore_choice(places()));
  ASSERT_TRUE(reinstall_current_version(places()));
  EXPECT_FALSE(fs::exists(store() / "pending"));
  EXPECT_EQ(kept_pair(), std::make_pair(std::string("2.0.0"), std::string("1.0.0")));
}

}  // namespace
}  // namespace foldmix::installer
