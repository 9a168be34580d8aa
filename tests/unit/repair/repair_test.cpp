// The installation check's `intact` check and the repair: what each finds
// in small fixture homes, what the repair does about it, and the report's
// two forms.

#include "debug_mode/csxs.hpp"
#include "doctor/checks.hpp"
#include "doctor/doctor.hpp"
#include "installer/install.hpp"
#include "installer/kept_versions.hpp"
#include "repair/repair.hpp"
#include "support/app_bundles.hpp"
#include "support/build_paths.hpp"
#include "support/crafted_zip.hpp"
#include "support/extension_manifest.hpp"
#include "support/file_text.hpp"
#include "support/file_tree.hpp"
#include "support/https_server.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace foldmix::repair {
namespace {

namespace fs = std::filesystem;
using doctor::Check;
using doctor::Status;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The host range includes the 29.0 of the Illustrator that SetUp writes, so host-range passes. The
// same manifest serves the packages and the installations made by hand.
std::string manifest(std::string_view id, std::string_view version) {
  return testing::extension_manifest(
      {.bundle_id = id, .version = version, .inside = testing::illustrator_environment("[25.0,99.9]", "9.0")});
}

// Each test has its own home, applications folder and system-wide extensions folder, so it starts
// with one Illustrator and no extension. install() goes through the real installer and leaves kept
// packages and lists behind; tests that need an installation without those write plugin() by hand.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_app_bundle(apps_.path(), "Adobe Illustrator 2025/Adobe Illustrator.app", "29.0");  // CSXS 11
  }

  // Four entries; with the .foldmix-version marker the install adds, that makes the 5 files the
  // intact check counts. index.html holds the version, so two versions differ in content as well
  // as in the manifest.
  fs::path package(std::string_view version, std::string_view id = installer::kBundleId) {
    const json entries = json::array({
        {{"name", "CSXS/manifest.xml"}, {"data", manifest(id, version)}, {"method", "deflate"}},
        {{"name", "index.html"}, {"data", fmt::format("<p>{}</p>", version)}, {"method", "deflate"}},
        {{"name", "js/main.js"}, {"data", "main()"}, {"method", "deflate"}},
        {{"name", "js/extra.js"}, {"data", "extra()"}, {"method", "deflate"}},
    });
    const fs::path zip = work_.path() / fmt::format("{}-{}.zxp", id, version);
    auto made = testing::craft_zip({{"writer", "zipfile"}, {"entries", entries}}, zip);
    EXPECT_TRUE(made && made->success()) << "could not build " << zip;
    return zip;
  }
  testing::Tree install(std::string_view version) {
    auto installed = installer::install_from_file(home_.places(), package(version));
    EXPECT_TRUE(installed) << installed.error();
    return testing::tree_of(plugin());
  }

  fs::path extensions() const { return home_.extensions_dir(); }
  fs::path plugin() const { return home_.plugin_dir(); }
  // The sandbox's places, with a system-wide extensions folder of its own;
  // the tools are the build's stand-ins, and `defaults` keeps its
  // preferences in the sandbox.
  installer::Places places() const {
    return installer::Places(home_.path(), home_.tmp_path(), system_.path(), {testing::stand_ins_dir()});
  }
  std::vector<Check> check() const { return doctor::check_installation(places(), apps_.path()); }
  // Returns a copy, since the list passed in is often a temporary. A missing id throws, which
  // fails the test instead of leaving an end iterator to be read from.
  static Check find(const std::vector<Check>& checks, std::string_view id) {
    const auto found = std::ranges::find(checks, id, &Check::id);
    if (found == checks.end()) throw std::runtime_error("no check " + std::string(id));
    return *found;
  }
  // Joins id=status pairs in the order the checks come, so comparing with kAllPass pins the order
  // and the number of checks too.
  static std::string statuses(const std::vector<Check>& checks) {
    std::string out;
    for (const auto& check : checks)
      out += fmt::format("{}{}={}", out.empty() ? "" : " ", check.id, status_name(check.status));
    return out;
  }
  // The newest kept version's list file.
  fs::path newest_kept_list() const {
    // Kept versions lie in folders with numbers for names. They are compared as numbers, so 10 is
    // newer than 9, which text order would turn round; a name that is no number counts as 0.
    unsigned long newest = 0;
    for (const auto& entry : fs::directory_iterator(home_.places().kept_versions()))
      newest = std::max(newest, std::strtoul(entry.path().filename().c_str(), nullptr, 10));
    return home_.places().kept_versions() / std::to_string(newest) / installer::kKeptFileList;
  }
  std::string debug_mode_value() const {
    auto value = debug_mode::read_debug_mode(places().tools(), debug_mode::csxs_domain(11));
    // The first test is for a run that worked, the second for a key that exists; either failing
    // gives "(unset)".
    return value && *value ? **value : "(unset)";
  }

  testing::TempDir work_;
  testing::SandboxHome home_;
  testing::TempDir apps_;
  testing::TempDir system_;
};

// Ten checks in their order. signature is expected to be skipped, which counts neither as a
// failure nor as something to repair.
constexpr std::string_view kAllPass =
    "illustrator=ok extension=ok copies=ok marker=ok host-range=ok runtime=ok debug-mode=ok readable=ok intact=ok "
    "signature=skip";

TEST_F(RepairTest, IntactPassesForWhatTheInstallPutInPlaceAndNamesWhatChanged) {
  // The first install leaves an older version kept, so the check has to compare with the list of
  // 2.0.0 and not just with one it finds.
  install("1.0.0");
  const testing::Tree installed = install("2.0.0");
  EXPECT_EQ(statuses(check()), kAllPass);
  EXPECT_EQ(find(check(), "intact").summary, "All 5 files of version 2.0.0 are as installed");

  std::ofstream(plugin() / "index.html") << "edited";
  fs::remove(plugin() / "js/extra.js");
  Check intact = find(check(), "intact");
  EXPECT_EQ(intact.status, Status::fail);
  EXPECT_EQ(intact.summary, "1 changed and 1 missing of the 5 files version 2.0.0 installed: index.html, js/extra.js");

  // The first three are named, the rest counted.
  std::ofstream(plugin() / ".foldmix-version") << "2.0.0\n";  // other bytes, the same version
  // This makes four files at fault, one more than are named: .foldmix-version and index.html
  // changed, js/extra.js and js/main.js missing. The last falls under the "…".
  fs::remove(plugin() / "js/main.js");
  intact = find(check(), "intact");
  EXPECT_EQ(intact.summary,
            "2 changed and 2 missing of the 5 files version 2.0.0 installed: .foldmix-version, index.html, "
            "js/extra.js, …");
  EXPECT_EQ(intact.fix, doctor::kRepairFix);
  EXPECT_THAT(*intact.fix, HasSubstr("foldmix-plugin-installer-cli repair"));
  EXPECT_TRUE(can_repair(check()));
}

TEST_F(RepairTest, IntactIsSkippedWithoutAKeptList) {
  // An installation made by hand has neither marker nor kept list, so there is nothing to compare
  // with; that is skipped, not failed.
  fs::create_directories(plugin() / "CSXS");
  std::ofstream(plugin() / "CSXS/manifest.xml") << manifest(installer::kBundleId, "1.0.0");
  const Check intact = find(check(), "intact");
  EXPECT_EQ(intact.status, Status::skip);
  EXPECT_THAT(intact.summary, StartsWith("Installed files not checked: no list of the installed files was kept"));
  fs::remove_all(plugin());
  EXPECT_EQ(find(check(), "intact").summary, "Installed files not checked: the extension is not installed");
}

TEST_F(RepairTest, RepairPutsBackChangedAndMissingFilesAndSwitchesDebugModeOn) {
  install("1.0.0");
  const testing::Tree installed = install("2.0.0");
  std::ofstream(plugin() / "index.html") << "edited";
  fs::remove(plugin() / "js/main.js");
  ASSERT_TRUE(debug_mode::write_debug_mode(places().tools(), debug_mode::csxs_domain(11), "0"));

  const RepairReport report = repair_installation(places(), apps_.path());
  // The order counts: the files are put back first, then debug mode is switched on.
  EXPECT_THAT(report.actions,
              ElementsAre("Reinstalled version 2.0.0 from its kept package", "Debug mode enabled for: CSXS.11"));
  EXPECT_EQ(statuses(report.checks), kAllPass);
  EXPECT_EQ(testing::tree_of(plugin()), installed);
  EXPECT_EQ(debug_mode_value(), "1");
  EXPECT_EQ(installer::read_kept_versions(home_.places()).previous->version(), "1.0.0") << "the previous version stays kept";

  const auto json = to_json(report);
  EXPECT_EQ(json["actions"].size(), 2u);
  EXPECT_EQ(json["checks"].size(), 10u);
  EXPECT_FALSE(reports_failure(json));
  EXPECT_EQ(report_text(json),
            "Reinstalled version 2.0.0 from its kept package\n"
            "Debug mode enabled for: CSXS.11\n\n" +
                doctor::report_text(doctor::to_json(report.checks)));
}

TEST_F(RepairTest, RepairMovesExtraCopiesAsideAndLeavesOtherExtensionsAlone) {
  const testing::Tree installed = install("1.0.0");
  // The folder's name says nothing of the bundle id, so the copy must be recognised by what is in
  // it.
  fs::copy(plugin(), extensions() / "foldmix-by-hand", fs::copy_options::recursive);
  fs::copy(plugin(), system_.path() / installer::kBundleId, fs::copy_options::recursive);
  fs::create_directories(extensions() / "com.example.other/CSXS");
  std::ofstream(extensions() / "com.example.other/CSXS/manifest.xml") << manifest("com.example.other", "1");
  // Already taken in the set-aside folder: the copy gets a number.
  fs::create_directories(home_.places().set_aside() / installer::kBundleId);
  EXPECT_EQ(find(check(), "copies").status, Status::warn);

  const RepairReport report = repair_installation(places(), apps_.path());
  const fs::path aside = home_.places().set_aside();
  // The copy in the user's folder is moved before the system-wide one, which finds its name taken
  // and gets " 2" after it.
  EXPECT_THAT(report.actions,
              ElementsAre(fmt::format("Moved the extra copy {} to {}", (extensions() / "foldmix-by-hand").string(),
                                      (aside / "foldmix-by-hand").string()),
                          fmt::format("Moved the extra copy {} to {}", (system_.path() / installer::kBundleId).string(),
                                      (aside / (std::string(installer::kBundleId) + " 2")).string())));
  EXPECT_EQ(statuses(report.checks), kAllPass);
  EXPECT_EQ(testing::tree_of(aside / "foldmix-by-hand"), installed);
  EXPECT_TRUE(fs::exists(extensions() / "com.example.other/CSXS/manifest.xml"));
  EXPECT_EQ(testing::tree_of(plugin()), installed);
}

TEST_F(RepairTest, WithNothingToMendRepairSaysSoAndChangesNothing) {
  install("1.0.0");
  // The tree covers the whole home, so a changed kept list or preferences file would show as well
  // as a changed plugin file.
  const testing::Tree before = testing::tree_of(home_.path());
  EXPECT_FALSE(can_repair(check()));
  const RepairReport report = repair_installation(places(), apps_.path());
  EXPECT_THAT(report.actions, IsEmpty());
  EXPECT_THAT(report_text(to_json(report)), StartsWith("Nothing to repair\n\nOK   Illustrator 2025"));
  EXPECT_EQ(testing::tree_of(home_.path()), before);
}

// With the installed version's kept list damaged, the files cannot be
// checked against it, and no other version is put in their place: the
// check says why, and a reinstall the marker calls for is not made.
TEST_F(RepairTest, WithTheInstalledVersionsListDamagedRepairLeavesItInPlace) {
  using Damage = void (*)(json&);
  // The list stays readable as JSON in both; a single path in it is made one that must be refused.
  // The second has a name one byte over the longest allowed.
  const std::pair<std::string_view, Damage> damages[] = {
      {"a ../ path", [](json& list) { list["files"][0]["path"] = "../index.html"; }},
      {"a name longer than any file system takes",
       [](json& list) { list["files"][0]["path"] = "js/" + std::string(installer::kMaxListedNameBytes + 1, 'n'); }},
  };
  struct Trigger {
    std::string name;
    std::function<void()> apply;
    std::vector<std::string> actions;
    std::string intact;
  };
  // An edited file leaves the marker naming the installed version, so no reinstall is tried and
  // the actions stay empty. A marker that is wrong or gone calls for one, and its failure is
  // reported as an action. The summaries follow the marker: 3.0.0, then 2.0.0, then no version at
  // all.
  const Trigger triggers[] = {
      {"a file edited", [&] { std::ofstream(plugin() / "index.html") << "edited"; }, {},
       "The installed files cannot be checked: no kept list of the installed version 3.0.0 can be read"},
      {"the marker naming the previous version", [&] { std::ofstream(plugin() / ".foldmix-version") << "2.0.0"; },
       {"Could not reinstall the extension: No kept copy of the installed version 2.0.0 can be read"},
       "The installed files cannot be checked: no kept list of the installed version 2.0.0 can be read"},
      {"the marker removed", [&] { fs::remove(plugin() / ".foldmix-version"); },
       {"Could not reinstall the extension: No kept copy of the installed version can be read"},
       "The installed files cannot be checked: no kept list of the installed version can be read"},
  };
  for (const auto& [damage, how] : damages) {
    for (const auto& trigger : triggers) {
      SCOPED_TRACE(fmt::format("{}, {}", damage, trigger.name));
      // Six rounds share the fixture, two damages by three triggers, so the home is emptied of the
      // last round's plugin, kept versions and preferences.
      for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
      install("1.0.0");
      install("2.0.0");
      // After three installs the newest kept list is that of 3.0.0, and an older version is still
      // kept, which a repair could wrongly put in place.
      install("3.0.0");
      const fs::path list = newest_kept_list();
      json damaged = json::parse(testing::file_text(list));
      how(damaged);
      std::ofstream(list, std::ios::trunc) << damaged.dump();
      trigger.apply();
      // Taken after the damage and the trigger, so the repair must leave even those as they are.
      const testing::Tree before = testing::tree_of(home_.path());

      const RepairReport report = repair_installation(places(), apps_.path());
      EXPECT_EQ(report.actions, trigger.actions);
      EXPECT_EQ(testing::tree_of(home_.path()), before);
      const Check intact = find(report.checks, "intact");
      EXPECT_EQ(status_name(intact.status), "warn");
      EXPECT_EQ(intact.summary, trigger.intact);
      // The fix offered is a reinstall and not a repair, since a repair has just shown that it
      // cannot mend this.
      EXPECT_EQ(intact.fix, doctor::kReinstallFix);
      EXPECT_THAT(report_text(to_json(report)), HasSubstr("WARN " + trigger.intact));
    }
  }
}

// A repair does not install what is not installed (the debug mode it still
// switches on), and what it cannot mend it reports as still failing.
TEST_F(RepairTest, NothingInstalledIsNotInstalledByARepair) {
  // Without install() the home has no extension, no kept version and no debug mode, while SetUp's
  // Illustrator is there for the debug mode to be switched on for.
  const RepairReport report = repair_installation(places(), apps_.path());
  EXPECT_THAT(report.actions, ElementsAre("Debug mode enabled for: CSXS.11"));
  EXPECT_EQ(find(report.checks, "extension").status, Status::fail);
  EXPECT_TRUE(reports_failure(to_json(report)));
  EXPECT_FALSE(fs::exists(plugin()));
}

// Files changed in an installation without a kept package: the latest
// version comes from the version service instead.
TEST_F(RepairTest, WithoutAKeptPackageTheServiceSuppliesTheVersion) {
  const testing::TempDir certs;
  testing::TestCa ca(certs.path(), "vendor-ca");
  // The server's certificate comes from this authority, made for the test. The repair is given the
  // authority's file as extra_ca_file, or the HTTPS connection would not be accepted.
  testing::TestServer server(ca.issue("vendor", "DNS:localhost,IP:127.0.0.1"));
  const std::string body = testing::file_text(package("3.0.0"));
  // Atomic because the server's handlers read it on their own threads while the test changes it.
  std::atomic<bool> up{true};
  server.server().Get("/api/v2/config/", [&](const httplib::Request&, httplib::Response& response) {
    if (!up) {
      response.status = 500;
      return;
    }
    const json data = {{"version", "3.0.0"}, {"zxp", server.url("/plugin.zxp")}};
    response.set_content(json{{"code", 200}, {"msg", "ok"}, {"data", data}}.dump(), "application/json");
  });
  server.server().Get("/plugin.zxp", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  server.start();
  fs::create_directories(plugin() / "CSXS");
  std::ofstream(plugin() / "CSXS/manifest.xml") << manifest(installer::kBundleId, "1.0.0");  // no marker
  // Switched on beforehand so that the reinstall is the one action expected.
  ASSERT_TRUE(debug_mode::write_debug_mode(places().tools(), debug_mode::csxs_domain(11), "1"));

  const RepairReport report = repair_installation(places(), apps_.path(), server.origin(), {.extra_ca_file = ca.cert_file()});
  EXPECT_THAT(report.actions, ElementsAre("Reinstalled version 3.0.0 from the Foldmix version service"));
  EXPECT_EQ(statuses(report.checks), kAllPass);
  // The package fetched is kept like one installed from a file; the second repair relies on that.
  EXPECT_EQ(installer::read_kept_versions(home_.places()).current->version(), "3.0.0");

  // Requests for the version now get a 500, so a repair that still depended on the service could
  // not end in the reinstall expected below.
  up = false;  // the kept package is enough now
  std::ofstream(plugin() / "js/main.js") << "changed again";
  const RepairReport again = repair_installation(places(), apps_.path(), server.origin(), {.extra_ca_file = ca.cert_file()});
  EXPECT_THAT(again.actions, ElementsAre("Reinstalled version 3.0.0 from its kept package"));
}

}  // namespace
}  // namespace foldmix::repair
