// The installation check: version ranges, reading a CEP manifest (hostile
// ones included), every check against small fixture homes, the report's two
// forms, and the command-line tool's doctor subcommand run as a program.

#include "app/menu.hpp"
#include "cli/subcommands.hpp"
#include "debug_mode/csxs.hpp"
#include "doctor/checks.hpp"
#include "doctor/doctor.hpp"
#include "doctor/readable_tree.hpp"
#include "doctor/version_range.hpp"
#include "extension-signer/signed_package.hpp"
#include "fault/spawned_process.hpp"
#include "installer/manifest.hpp"
#include "installer/install.hpp"
#include "installer/package_trust.hpp"
#include "package_signature/time_text.hpp"
#include "platform/account.hpp"
#include "platform/process.hpp"
#include "support/app_bundles.hpp"
#include "support/build_paths.hpp"
#include "support/build_tools.hpp"
#include "support/child_process.hpp"
#include "support/crafted_zip.hpp"
#include "support/deep_folders.hpp"
#include "support/file_text.hpp"
#include "support/sandbox_home.hpp"
#include "support/signed_packages.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace foldmix::doctor {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- version ranges ---------------------------------------------------------

TEST(VersionRange, AdmitsByTheBoundsAsAPersonReadsThem) {
  // One range, one version and whether the range lets it in.
  struct Case {
    std::string_view range;
    std::string_view version;
    bool admitted;
  };
  // A bound is compared only to its own precision: 29.9.3 is within [25.0,29.9] because it counts
  // as 29.9, while (25.0,30.0) refuses 25.0.1 and 30.0.2 because they count as the excluded 25.0
  // and 30.0. A version shorter than the bound works too, as 25 meets 25.0. A bare 25.0 is a
  // minimum without an upper limit, and spaces around the parts are ignored.
  const Case cases[] = {
      {"[25.0,99.9]", "29.0", true},   {"[25.0,99.9]", "24.9.9", false}, {"[25.0,99.9]", "25", true},
      {"[25.0,29.9]", "29.9.3", true}, {"[25.0,29.9]", "30.0", false},   {"(25.0,30.0)", "25.0.1", false},
      {"(25.0,30.0)", "25.1", true},   {"(25.0,30.0)", "30.0.2", false}, {"[25.0,30.0)", "29.99", true},
      {"25.0", "99.0", true},          {"25.0", "24.0", false},          {" [ 25.0 , 99.9 ] ", "30.0", true},
      {"[22,99]", "99.9", true},
  };
  for (const auto& c : cases) {
    auto range = parse_version_range(c.range);
    // Both parses are asserted, not expected, because their results are dereferenced below.
    ASSERT_TRUE(range) << c.range << ": " << range.error();
    auto version = parse_dotted_version(c.version);
    ASSERT_TRUE(version) << c.version;
    EXPECT_EQ(admits(*range, *version), c.admitted) << c.range << " and " << c.version;
  }
}

TEST(VersionRange, RefusesWhatIsNoRange) {
  // These are near misses: missing brackets, bounds or digits, letters, signs, an empty component,
  // and a number too large for 32 bits, which must be refused and not wrapped round to a small
  // one. The error quotes the text exactly as it was given.
  for (std::string_view text : {"", "[", "[]", "[25.0]", "[25.0,", "25.0,99.9", "[a,b]", "[25.0,99.9", "{25,30}",
                                "25..0", "+25.0", "[25.0,-1]", "99999999999"}) {
    auto range = parse_version_range(text);
    ASSERT_FALSE(range) << text;
    EXPECT_EQ(range.error(), fmt::format("\"{}\" is not a version range", text));
  }
  // A version has no range syntax to fall back on: a word and a trailing dot are both refused, and
  // the parsed form is simply the list of its numbers.
  EXPECT_FALSE(parse_dotted_version("unknown"));
  EXPECT_FALSE(parse_dotted_version("29.0."));
  EXPECT_EQ(parse_dotted_version("29.2.1"), (DottedVersion{29, 2, 1}));
}

// --- reading the manifest ---------------------------------------------------

std::string manifest_xml(std::string_view bundle_version = "1.2.3",
                         std::string_view hosts = R"(<Host Name="ILST" Version="[25.0,99.9]"/>)",
                         std::string_view runtime = R"(<RequiredRuntime Name="CSXS" Version="9.0"/>)",
                         std::string_view before_root = "", std::string_view inside = "") {
  // The Photoshop-style PHXS host stands before the hosts under test, so a parser that took the
  // first host instead of looking for ILST would be caught by its range of 1.0 to 2.0. Arguments
  // are inserted without escaping, which lets tests pass in entity references, a DOCTYPE before
  // the root or extra elements inside it.
  return fmt::format(
      R"({}<ExtensionManifest Version="7.0" ExtensionBundleId="com.foldmix.illustrator.cep" ExtensionBundleVersion="{}">
  <ExecutionEnvironment>
    <HostList><Host Name="PHXS" Version="[1.0,2.0]"/>{}</HostList>
    <RequiredRuntimeList>{}</RequiredRuntimeList>
  </ExecutionEnvironment>{}
</ExtensionManifest>
)",
      before_root, bundle_version, hosts, runtime, inside);
}

// The parsed fields keep two kinds of absence apart. An ILST host without a Version gives an empty
// string, which later means that every version is admitted, while a manifest without an ILST host
// gives nullopt, which later fails the host check.
TEST(CepManifest, ReadsVersionIllustratorHostAndRuntime) {
  auto full = installer::parse_cep_manifest(manifest_xml());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->bundle_version, "1.2.3");
  EXPECT_EQ(full->illustrator_versions, "[25.0,99.9]");
  EXPECT_EQ(full->required_csxs, "9.0");

  // The empty last argument leaves the runtime list without an entry, so no CSXS version is
  // required at all.
  auto sparse = installer::parse_cep_manifest(manifest_xml("1.0", R"(<Host Name="ILST"/>)", ""));
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(sparse->illustrator_versions, "");  // a host without a range
  EXPECT_EQ(sparse->required_csxs, std::nullopt);

  auto other_host = installer::parse_cep_manifest(manifest_xml("1.0", ""));
  ASSERT_TRUE(other_host);
  EXPECT_EQ(other_host->illustrator_versions, std::nullopt);  // PHXS only
}

TEST(CepManifest, RefusesTextThatIsNoManifest) {
  // Offsets count from zero: the second text is 29 bytes long and breaks at byte 28, its last
  // character, where the open elements should have been closed. The third text is well-formed and
  // is refused for its root element's name alone.
  const std::pair<std::string, std::string> cases[] = {
      {"", "it is not well-formed XML (No document element found at byte 0)"},
      {"<ExtensionManifest><HostList>", "it is not well-formed XML (Start-end tags mismatch at byte 28)"},
      {R"(<plist version="1.0"/>)", "its root element is not ExtensionManifest"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = installer::parse_cep_manifest(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

// The function looks at the root element only and has three outcomes: the value, nullopt when the
// root lacks the attribute even if a child has it, and an error when the text does not parse.
// Unlike parse_cep_manifest, it accepts a root of another name, such as plist.
TEST(CepManifest, ReadsARootAttributeWhateverTheRootIsCalled) {
  EXPECT_EQ(installer::read_root_attribute(manifest_xml(), "ExtensionBundleVersion"), "1.2.3");
  EXPECT_EQ(installer::read_root_attribute(R"(<plist Id="a"><x Id="b"/></plist>)", "Id"), "a");
  EXPECT_EQ(installer::read_root_attribute(R"(<plist><x Id="b"/></plist>)", "Id"), std::nullopt);
  EXPECT_EQ(installer::read_root_attribute(R"(<plist Id="a">)", "Id").error(),
            "it is not well-formed XML (Start-end tags mismatch at byte 13)");
}

// --- the report's forms -------------------------------------------------------

TEST(DoctorReport, JsonAndTextSayTheSame) {
  // One check for each status, with and without a fix, so that both forms of the report are
  // covered in full.
  const std::vector<Check> checks{
      {.id = "illustrator", .status = Status::ok, .summary = "Illustrator 2025 (29.0, CSXS 11) detected"},
      {.id = "marker", .status = Status::warn, .summary = "Marker differs", .fix = "Reinstall"},
      {.id = "debug-mode", .status = Status::fail, .summary = "Debug mode is off", .fix = "Turn it on"},
      {.id = "readable", .status = Status::skip, .summary = "The extension is not installed"},
  };
  // ordered_json keeps keys in the order they were inserted, which is what makes the comparison
  // with a literal string below possible. A check without a fix still has the key, with the value
  // null.
  const ordered_json report = to_json(checks);
  EXPECT_EQ(
      report.dump(),
      R"({"checks":[{"id":"illustrator","status":"ok","summary":"Illustrator 2025 (29.0, CSXS 11) detected","fix":null},)"
      R"({"id":"marker","status":"warn","summary":"Marker differs","fix":"Reinstall"},)"
      R"({"id":"debug-mode","status":"fail","summary":"Debug mode is off","fix":"Turn it on"},)"
      R"({"id":"readable","status":"skip","summary":"The extension is not installed","fix":null}]})");
  // The status takes a column of four characters and a space, so OK is padded with two more
  // spaces. The fix goes on a line of its own, indented by five to line up with the summary, and
  // is left out when there is none.
  EXPECT_EQ(report_text(report),
            "OK   Illustrator 2025 (29.0, CSXS 11) detected\n"
            "WARN Marker differs\n"
            "     Reinstall\n"
            "FAIL Debug mode is off\n"
            "     Turn it on\n"
            "SKIP The extension is not installed");
  EXPECT_TRUE(reports_failure(report));
  // The same report without its failed check: a warning and a skipped check do not make the report
  // a failure.
  EXPECT_FALSE(reports_failure(to_json({checks[0], checks[1], checks[3]})));
}

// The fix texts are plain constants, so nothing else ties them to the program's real names. This
// test compares them with the live subcommand table and menu bar, and fails when a command or menu
// title is renamed without its fix.
TEST(DoctorReport, FixesNameTheRealMenuItemAndCommands) {
  EXPECT_EQ(kCliName, cli::kProgramName);
  for (std::string_view subcommand : {"install", "debug-mode"}) {
    ASSERT_NE(cli::find_subcommand(subcommand), nullptr) << subcommand;
    // The two texts are joined before the search, so it does not matter which of them mentions the
    // subcommand.
    EXPECT_THAT(kInstallFix + kDebugModeFix, HasSubstr(fmt::format("{} {}", kCliName, subcommand)));
  }
  const auto bar = app::menu_bar();
  const auto& edit = bar.menus.at(1);
  // The menu is fetched by position, so its title is asserted before its items are used.
  ASSERT_EQ(edit.title, "Edit");
  // Looked up by id, which leaves the title free to change; the expected sentence is then built
  // from whatever the title is now.
  const auto debug_on = std::ranges::find(edit.items, std::string("debug_on"), &shell::MenuItem::id);
  ASSERT_NE(debug_on, edit.items.end());
  EXPECT_EQ(kDebugModeFix,
            fmt::format("Choose {} in the {} menu, or run {} debug-mode on", debug_on->title, edit.title, kCliName));
}

// --- the checks against fixture homes ----------------------------------------

using testing::write_file;

// Builds a small machine out of temporary folders: an applications folder, a home and a
// system-wide extensions folder. Tests put in what they need with illustrator(), extension() and
// debug_mode(), then call run() and look at the checks it returns. State stays for the whole test,
// so later calls add to or overwrite what earlier ones wrote.
class DoctorTest : public ::testing::Test {
 protected:
  void illustrator(std::string_view year, std::string_view version) {
    testing::write_app_bundle(apps_.path(), fmt::format("Adobe Illustrator {}/Adobe Illustrator.app", year),
                              std::string(version));
  }
  // An extension folder with its manifest, a page and (unless nullopt) the marker.
  static void extension(const fs::path& folder, std::string_view manifest,
                        std::optional<std::string_view> marker = "1.2.3\n") {
    // With a marker this makes three files, the number the readable check reports. Calling it
    // again overwrites these files but does not remove a marker left by an earlier call.
    write_file(folder / "CSXS/manifest.xml", manifest);
    write_file(folder / "index.html", "<html></html>");
    if (marker) write_file(folder / ".foldmix-version", *marker);
  }
  void debug_mode(unsigned csxs, std::string_view value) const {
    // Written through the same places().tools() that the check receives, so the value lands where
    // the check will look for it.
    auto written = debug_mode::write_debug_mode(places().tools(), debug_mode::csxs_domain(csxs), value);
    // A fatal assertion in a helper ends the helper, not the test that called it.
    ASSERT_TRUE(written && *written) << "the defaults stand-in did not write CSXS " << csxs;
  }
  // A machine where everything is as it should be.
  void healthy() {
    // Illustrator 29.0 goes with CSXS 11, which is why debug mode is turned on for 11. It also
    // lies within the manifest's default range [25.0,99.9] and meets its default runtime 9.0.
    illustrator("2025", "29.0");
    extension(home_.plugin_dir(), manifest_xml());
    debug_mode(11, "1");
  }

  // As a build that pins no key checks now.
  std::vector<Check> run(const Trust& trust = {.pins = {}}) const {
    // Trust is passed in, so the signature tests can choose pins, time and timestamp roots while
    // the others keep the default without pins.
    return check_installation(places(), apps_.path(), trust);
  }
  static std::string statuses(const std::vector<Check>& checks) {
    // Joins the results as "id=status" in the order of the checks. Comparing this one string
    // therefore also notices a check that is missing, added or moved.
    std::string out;
    for (const auto& check : checks)
      out += fmt::format("{}{}={}", out.empty() ? "" : " ", check.id, status_name(check.status));
    return out;
  }
  static Check find(const std::vector<Check>& checks, std::string_view id) {
    // Returns a copy because callers often pass the temporary vector from run(); a reference into
    // it would dangle once the statement ended. A `const Check&` bound to the returned copy keeps
    // it alive.
    auto found = std::ranges::find(checks, id, &Check::id);
    // An unknown id throws, which makes the test fail with the id in the message instead of
    // reading past the end.
    if (found == checks.end()) throw std::runtime_error("no check " + std::string(id));
    return *found;
  }

  // The sandbox's places, with a system-wide extensions folder of its own;
  // the tools are the build's stand-ins, and `defaults` keeps its
  // preferences in the sandbox.
  installer::Places places() const {
    // Points everything the check looks up at the sandbox, so that the real home and the real
    // system-wide extensions folder have no influence on the result.
    return installer::Places(home_.path(), home_.tmp_path(), system_.path(), {testing::stand_ins_dir()});
  }

  testing::SandboxHome home_;
  testing::TempDir apps_;
  testing::TempDir system_;
};

// Two sentences: why the check was skipped, and the notice a build without pins adds. It is shared
// by the tests of a healthy installation, of signatures and of the command-line tool.
constexpr std::string_view kUnsignedUnpinned =
    "Signature not checked: the extension is unsigned and this build pins no vendor key; Illustrator loads it only "
    "while debug mode is on. This build pins no vendor key: it does not check who signed packages";

// Even the healthy machine has two skipped checks: its files were written by hand, so there is no
// list of installed files to compare with, and they are unsigned while no key is pinned. Neither
// counts as a failure or carries a fix.
TEST_F(DoctorTest, AHealthyInstallationPassesEveryCheck) {
  healthy();
  const auto checks = run();
  const std::map<std::string, std::string> expected{
      {"illustrator", "Illustrator 2025 (29.0, CSXS 11) detected"},
      {"extension", "Foldmix extension 1.2.3 is installed in " + home_.plugin_dir().string()},
      {"copies", "Only one folder holds the extension"},
      {"marker", "The version marker matches the manifest (1.2.3)"},
      {"host-range", "The manifest's Illustrator range [25.0,99.9] admits Illustrator 2025 (29.0)"},
      {"runtime", "The extension needs CSXS 9.0: met by Illustrator 2025 (29.0, CSXS 11)"},
      {"debug-mode", "PlayerDebugMode is 1 for CSXS 11 (Illustrator 2025)"},
      {"readable", "All 3 files of the extension are readable"},
      {"intact",
       "Installed files not checked: no list of the installed files was kept (an installation by hand, "
       "or from before the installer kept one)"},
      {"signature", std::string(kUnsignedUnpinned)},
  };
  EXPECT_EQ(
      statuses(checks),
      "illustrator=ok extension=ok copies=ok marker=ok host-range=ok runtime=ok debug-mode=ok readable=ok intact=skip "
      "signature=skip");
  for (const auto& check : checks) {
    // at() throws for an id that is not in the map, so a new check has to be given its expected
    // text here.
    EXPECT_EQ(check.summary, expected.at(std::string(check.id))) << check.id;
    EXPECT_EQ(check.fix, std::nullopt) << check.id;
  }
  // Goes through text and back, as a reader of the printed report would.
  const auto json = ordered_json::parse(to_json(checks).dump());
  EXPECT_EQ(json.at("checks").size(), 10u);
  EXPECT_FALSE(reports_failure(json));
}

// Debug mode is kept separately for each CSXS version. Here 10 and 12, the neighbours of the 11
// that Illustrator 2025 uses, are on, and that must not satisfy the check.
TEST_F(DoctorTest, DebugModeOnOnlyForAnotherCsxsVersionFails) {
  illustrator("2025", "29.0");  // CSXS 11
  extension(home_.plugin_dir(), manifest_xml());
  debug_mode(12, "1");
  debug_mode(10, "1");
  // The unset case has to come first: the value written for the second case stays in the sandbox
  // and nothing removes it.
  for (std::optional<std::string_view> own_value :
       {std::optional<std::string_view>(), std::optional<std::string_view>("0")}) {
    if (own_value) debug_mode(11, *own_value);
    const auto checks = run();
    EXPECT_EQ(statuses(checks),
              "illustrator=ok extension=ok copies=ok marker=ok host-range=ok runtime=ok debug-mode=fail readable=ok "
              "intact=skip signature=skip");
    const Check& debug = find(checks, "debug-mode");
    EXPECT_EQ(debug.summary, "PlayerDebugMode is not 1 for CSXS 11 (Illustrator 2025)");
    EXPECT_EQ(debug.fix, kDebugModeFix);
    EXPECT_TRUE(reports_failure(to_json(checks)));
  }
}

// Two versions are installed, so a range can admit both, one or neither. Admitting neither is a
// failure, leaving one out is a warning, and an unreadable range is a failure with its text
// quoted.
TEST_F(DoctorTest, HostRangeFailsWhenItAdmitsNoneAndWarnsWhenItExcludesSome) {
  illustrator("2025", "29.0");
  illustrator("2026", "30.0");
  debug_mode(11, "1");
  debug_mode(12, "1");
  struct Case {
    std::string range;
    std::string status;
    std::string summary;
  };
  // The summaries list the newer Illustrator first, although the test installs 2025 before 2026.
  // The bare 30.0 is a minimum, so it is the older 29.0 that falls outside it, while [25.0,29.9]
  // leaves out the newer 30.0.
  const Case cases[] = {
      {"[31.0,99.9]", "fail",
       "The manifest's Illustrator range [31.0,99.9] admits none of Illustrator 2026 (30.0), Illustrator 2025 (29.0)"},
      {"[25.0,29.9]", "warn", "The manifest's Illustrator range [25.0,29.9] excludes Illustrator 2026 (30.0)"},
      {"30.0", "warn", "The manifest's Illustrator range 30.0 excludes Illustrator 2025 (29.0)"},
      {"", "ok", "The manifest admits every Illustrator version"},
      {"[twenty,99]", "fail", "The manifest's Illustrator range \"[twenty,99]\" cannot be read"},
  };
  for (const auto& c : cases) {
    const std::string host = fmt::format(R"(<Host Name="ILST" Version="{}"/>)", c.range);
    // An empty range stands for a host without a Version attribute, not for an attribute with an
    // empty value. The manifest is overwritten on each pass, while the Illustrators and their
    // debug mode stay.
    extension(home_.plugin_dir(), manifest_xml("1.2.3", c.range.empty() ? R"(<Host Name="ILST"/>)" : host));
    const Check& check = find(run(), "host-range");
    EXPECT_EQ(status_name(check.status), c.status) << c.range;
    EXPECT_EQ(check.summary, c.summary);
    EXPECT_EQ(check.fix, c.status == "ok" ? std::nullopt : std::optional(kUpdateExtensionFix)) << c.range;
  }
  // With an empty host list only PHXS remains, which the check words differently from a range that
  // admits nothing.
  extension(home_.plugin_dir(), manifest_xml("1.2.3", ""));
  EXPECT_EQ(find(run(), "host-range").summary, "The manifest does not name Illustrator (ILST) among its hosts");
}

// The requirement is a minimum: CSXS 11 does not meet 12.0. With one Illustrator that means nobody
// can load the extension, so the check fails.
TEST_F(DoctorTest, RuntimeFailsWhenNoIllustratorHasTheRequiredCsxs) {
  illustrator("2025", "29.0");
  debug_mode(11, "1");
  extension(home_.plugin_dir(), manifest_xml("1.2.3", R"(<Host Name="ILST" Version="[25.0,99.9]"/>)",
                                       R"(<RequiredRuntime Name="CSXS" Version="12.0"/>)"));
  const Check& check = find(run(), "runtime");
  EXPECT_EQ(check.status, Status::fail);
  EXPECT_EQ(check.summary, "The extension needs CSXS 12.0: not met by Illustrator 2025 (29.0, CSXS 11)");
  // Adding Illustrator 2026, whose CSXS is 12, turns the failure into a warning. The summary stays
  // the same because it names just the versions that fall short.
  illustrator("2026", "30.0");
  debug_mode(12, "1");
  const Check some = find(run(), "runtime");
  EXPECT_EQ(some.status, Status::warn);
  EXPECT_EQ(some.summary, "The extension needs CSXS 12.0: not met by Illustrator 2025 (29.0, CSXS 11)");
}

// The second copy differs in folder name, version and marker, yet it is still counted. The other
// checks go on judging the copy in the user's own folder: the marker stays ok, which it would not
// be against the second copy's 1.0.0.
TEST_F(DoctorTest, TwoCopiesWarnNamingEveryFolder) {
  healthy();
  const fs::path other = system_.path() / "Foldmix Panel";
  extension(other, manifest_xml("1.0.0"), std::nullopt);
  const auto checks = run();
  EXPECT_EQ(statuses(checks),
            "illustrator=ok extension=ok copies=warn marker=ok host-range=ok runtime=ok debug-mode=ok readable=ok "
            "intact=skip signature=skip");
  const Check& copies = find(checks, "copies");
  const std::string own = home_.plugin_dir().string();
  // The user's own folder is listed first and is the one the fix says to keep.
  EXPECT_EQ(copies.summary, fmt::format("2 folders hold the extension: {}, {}", own, other.string()));
  EXPECT_EQ(copies.fix, fmt::format("Remove all but {}, so that Illustrator loads that one", own));
  EXPECT_FALSE(reports_failure(to_json(checks)));  // a warning is no failure
}

// None of these markers stops the extension from loading, so they are warnings, all with the same
// advice to reinstall.
TEST_F(DoctorTest, MarkerThatDisagreesWithTheManifestWarns) {
  healthy();
  struct Case {
    std::optional<std::string_view> marker;
    std::string summary;
  };
  // White space around the marker is dropped, so " \n" counts as empty. The third marker starts
  // with a terminal escape sequence; the summary describes it without repeating it, so its control
  // characters do not reach the user's terminal.
  const Case cases[] = {
      {"1.2.2\n", "The version marker says 1.2.2 but the manifest says 1.2.3"},
      {" \n", "The version marker is empty; the manifest says 1.2.3"},
      {"\x1b[2J1.2.3\n",
       "The version marker holds no version number (letters, digits and . - + _, at most 64 of them)"},
      {std::nullopt, "The version marker .foldmix-version is missing: the installer did not put this copy in place"},
  };
  for (const auto& c : cases) {
    // Needed for the last case: extension() writes no marker for nullopt, but it would leave the
    // one from the pass before in place.
    fs::remove(home_.plugin_dir() / ".foldmix-version");
    extension(home_.plugin_dir(), manifest_xml(), c.marker);
    const Check& marker = find(run(), "marker");
    EXPECT_EQ(marker.status, Status::warn) << c.summary;
    EXPECT_EQ(marker.summary, c.summary);
    EXPECT_EQ(marker.fix, kReinstallFix);
  }
}

// One cause gives one failure: the checks that need the extension are skipped and say why, instead
// of failing as well. Debug mode depends on Illustrator alone, so it is still checked, and fails
// here because the test did not turn it on.
TEST_F(DoctorTest, NothingInstalledFailsTheExtensionAndSkipsWhatNeedsIt) {
  illustrator("2025", "29.0");
  const auto checks = run();
  EXPECT_EQ(statuses(checks),
            "illustrator=ok extension=fail copies=skip marker=skip host-range=skip runtime=skip "
            "debug-mode=fail readable=skip intact=skip signature=skip");
  EXPECT_EQ(find(checks, "extension").summary, "The Foldmix extension is not installed");
  EXPECT_EQ(find(checks, "extension").fix, kInstallFix);
  EXPECT_EQ(find(checks, "readable").summary, "File access not checked: the extension is not installed");
  EXPECT_EQ(find(checks, "host-range").summary, "Illustrator range not checked: the extension is not installed");
  EXPECT_EQ(find(checks, "readable").fix, std::nullopt);
  EXPECT_EQ(find(checks, "debug-mode").summary, "PlayerDebugMode is not 1 for CSXS 11 (Illustrator 2025)");
}

// The reverse of the case before: the checks of the files still run, while those that compare with
// an Illustrator have nothing to compare with and are skipped.
TEST_F(DoctorTest, NoIllustratorFailsAndSkipsTheHostChecks) {
  extension(home_.plugin_dir(), manifest_xml());
  const auto checks = run();
  EXPECT_EQ(statuses(checks),
            "illustrator=fail extension=ok copies=ok marker=ok host-range=skip runtime=skip "
            "debug-mode=skip readable=ok intact=skip signature=skip");
  EXPECT_EQ(find(checks, "illustrator").summary, "No Illustrator 2019 or later found in " + apps_.path().string());
  EXPECT_EQ(find(checks, "host-range").summary, "Illustrator range not checked: no Illustrator detected");
}

// The two host checks need different facts. The range is compared with the version 31.0 and
// passes, but runtime and debug mode need the CSXS version, which is not known for this release,
// so they are skipped.
TEST_F(DoctorTest, AnIllustratorWithoutKnownCsxsWarns) {
  illustrator("2027", "31.0");
  extension(home_.plugin_dir(), manifest_xml());
  const auto checks = run();
  EXPECT_EQ(statuses(checks),
            "illustrator=warn extension=ok copies=ok marker=ok host-range=ok runtime=skip "
            "debug-mode=skip readable=ok intact=skip signature=skip");
  EXPECT_EQ(find(checks, "illustrator").summary, "Illustrator 2027 (31.0, CSXS unknown) detected");
  EXPECT_EQ(find(checks, "debug-mode").summary,
            "Debug mode not checked: no detected Illustrator has a known CSXS version");
}

// The manifest comes from a folder that anyone with access may have written, so the check must
// survive bad input: too much text, entities, deep nesting, broken XML and overlong values. It
// still has to give a full report each time, with the other checks carrying on where they can.
TEST_F(DoctorTest, HostileManifestsAreReportedNotFollowed) {
  healthy();
  // Expanded, lol3 would be ten times lol2, which is ten times lol: 100 words from one short
  // reference, and more with each further level. The entity named secret would pull in a file from
  // outside the manifest.
  const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE ExtensionManifest [<!ENTITY lol "lol">)"
                             R"(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
                             R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
                             R"(<!ENTITY secret SYSTEM "file:///etc/passwd">]>)";
  std::string nested;
  // With 100,000 opening and as many closing tags this adds 700,000 bytes, which stays below the
  // cap of 1,048,576. The manifest is therefore really parsed, and a parser that used the call
  // stack for each level would be at risk of overflowing it.
  for (int i = 0; i < 100'000; ++i) nested += "<a>";
  for (int i = 0; i < 100'000; ++i) nested += "</a>";
  const std::string unclosed(300'000, '<');
  struct Case {
    std::string name;
    std::string manifest;
    std::string statuses;
    std::string check;
    std::string summary;
  };
  // What follows a manifest that cannot be used. Both such cases still contain the
  // ExtensionBundleId text, and the folder goes on counting as a copy of the extension; the files
  // can also still be tested for being readable.
  const std::string rest =
      "copies=ok marker=skip host-range=skip runtime=skip debug-mode=ok readable=ok intact=skip signature=skip";
  const std::string manifest_path = home_.plugin_dir().string() + "/CSXS/manifest.xml";
  // The version &lol3;&secret; has to appear in the summary letter for letter, which shows that
  // neither entity was replaced. In the text that is no XML, the bundle id takes 47 bytes, so byte
  // 48 is the second "<", where a tag's type was expected. The version of 5000 nines is cut to 64
  // characters and an ellipsis.
  const Case cases[] = {
      {"larger than the cap", manifest_xml() + std::string(1024 * 1024, ' '), "illustrator=ok extension=fail " + rest,
       "extension", "The manifest " + manifest_path + " cannot be used: the file is larger than 1048576 bytes"},
      {"entities are not expanded",
       manifest_xml("&lol3;&secret;", R"(<Host Name="ILST" Version="[25.0,99.9]"/>)",
                    R"(<RequiredRuntime Name="CSXS" Version="9.0"/>)", laughs),
       "illustrator=ok extension=ok copies=ok marker=warn host-range=ok runtime=ok debug-mode=ok readable=ok "
       "intact=skip signature=skip",
       "marker", "The version marker says 1.2.3 but the manifest says &lol3;&secret;"},
      {"deeply nested",
       manifest_xml("1.2.3", R"(<Host Name="ILST" Version="[25.0,99.9]"/>)",
                    R"(<RequiredRuntime Name="CSXS" Version="9.0"/>)", "", nested),
       "illustrator=ok extension=ok copies=ok marker=ok host-range=ok runtime=ok debug-mode=ok readable=ok intact=skip "
       "signature=skip",
       "host-range", "The manifest's Illustrator range [25.0,99.9] admits Illustrator 2025 (29.0)"},
      {"not XML", R"(ExtensionBundleId="com.foldmix.illustrator.cep")" + unclosed,
       "illustrator=ok extension=fail " + rest, "extension",
       "The manifest " + manifest_path +
           " cannot be used: it is not well-formed XML (Could not determine tag type at byte 48)"},
      {"a very long version", manifest_xml(std::string(5000, '9')),
       "illustrator=ok extension=ok copies=ok marker=warn host-range=ok runtime=ok debug-mode=ok readable=ok "
       "intact=skip signature=skip",
       "extension", "Foldmix extension " + std::string(64, '9') + "… is installed in " + home_.plugin_dir().string()},
  };
  for (const auto& c : cases) {
    // Only the manifest is replaced; the page and the marker with 1.2.3 stay from healthy(), hence
    // the marker warnings where the manifest states another version.
    write_file(home_.plugin_dir() / "CSXS/manifest.xml", c.manifest);
    const auto checks = run();
    EXPECT_EQ(statuses(checks), c.statuses) << c.name;
    EXPECT_EQ(find(checks, c.check).summary, c.summary) << c.name;
    if (find(checks, "extension").status == Status::fail) {
      EXPECT_EQ(find(checks, "marker").summary, "Version marker not checked: the extension's manifest cannot be used");
    }
    // Text from the manifest ends up in the summaries, so the report must still be valid JSON
    // whatever that text was.
    EXPECT_NO_THROW((void)ordered_json::parse(to_json(checks).dump())) << c.name;
  }
}

// Several things are unreadable at once, but the check reports just the first in its order:
// js/b.js comes before js/c.js and before the folder named locked. After the two files are
// repaired, the next run has to name the folder.
TEST_F(DoctorTest, TheFirstUnreadableFileFailsAndLinksAreNotFollowed) {
  extension(home_.plugin_dir(), manifest_xml());
  write_file(home_.plugin_dir() / "js/a.js", "a");
  write_file(home_.plugin_dir() / "js/b.js", "b");
  write_file(home_.plugin_dir() / "js/c.js", "c");
  ::chmod((home_.plugin_dir() / "js/b.js").c_str(), 0200);
  ::chmod((home_.plugin_dir() / "js/c.js").c_str(), 0);
  // A link to a file no one may read: not followed, so not counted.
  write_file(home_.path() / "private", "secret");
  ::chmod((home_.path() / "private").c_str(), 0);
  fs::create_symlink(home_.path() / "private", home_.plugin_dir() / "js/private.js");
  // The folder gets mode 0600 below: without the execute bit its entries cannot be reached, even
  // by an owner who may list their names. The expected result names the folder, not the file
  // inside.
  write_file(home_.plugin_dir() / "locked/inner.js", "x");
  ::chmod((home_.plugin_dir() / "locked").c_str(), 0600);

  const fs::path apps = apps_.path();
  const fs::path folder = home_.plugin_dir();
  // Root can read files whatever their mode says, so the checks run in a child process that gives
  // up root first. Assertions made there would not reach this process, so the child prints what it
  // got and returns a code: 10 when it could not drop root, 1 for the first check and 2 for the
  // second.
  const int status = testing::run_in_child([&] {
    // Root's child becomes a user id without an account entry, named by
    // its number; anyone else stays who they are.
    const std::string owner =
        ::geteuid() == 0 ? std::to_string(testing::kUnprivilegedId) : platform::account_name(::geteuid()).value_or("?");
    if (!testing::drop_root_keeping(home_.path())) return 10;
    const Check readable =
        find(check_installation(places(), apps), "readable");
    const std::string summary = folder.string() + "/js/b.js cannot be read: Permission denied";
    // The capital X gives the execute bit to folders, which the folder named locked needs, without
    // making plain files such as scripts executable. The quotes keep a path with spaces in one
    // piece.
    const std::string fix = fmt::format(
        "Make the extension's files yours and readable: sudo chown -R '{1}' '{0}' && chmod -R u+rX '{0}'",
        folder.string(), owner);
    if (readable.status != Status::fail || readable.summary != summary || readable.fix != fix) {
      std::fprintf(stderr, "%s\n%s\n", readable.summary.c_str(), readable.fix.value_or("").c_str());
      return 1;
    }
    ::chmod((folder / "js/b.js").c_str(), 0600);
    ::chmod((folder / "js/c.js").c_str(), 0600);
    const Check locked =
        find(check_installation(places(), apps), "readable");
    if (locked.summary != folder.string() + "/locked cannot be read: Permission denied") {
      std::fprintf(stderr, "%s\n", locked.summary.c_str());
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The fix names the account the check runs for: after a run for another
// user, "$USER" in root's shell would hand that user's files to root.
TEST(DoctorFix, NamesTheAccountTheCheckActsFor) {
  // Only root may switch to another account, so elsewhere there is nothing to try.
  if (::geteuid() != 0) GTEST_SKIP() << "taking on another account needs root";
  const auto nobody = platform::find_account("nobody");
  if (!nobody) GTEST_SKIP() << "this system has no account named nobody";
  // Each case runs in a child because a process that has given up root cannot take it back; the
  // test process itself has to stay root for the cases that follow.
  EXPECT_EQ(testing::in_child([] { return account_acted_for(); }), "root");
  EXPECT_EQ(testing::in_child([&] {
              if (!platform::become(*nobody)) return std::string("not become");
              return account_acted_for();
            }),
            "nobody");
  EXPECT_EQ(testing::in_child([] {
              // The group is changed first: once the user id is no longer root's, setgid would be
              // refused. This id has no account entry, so its number stands in for the name.
              if (::setgid(testing::kUnprivilegedId) != 0 || ::setuid(testing::kUnprivilegedId) != 0)
                return std::string("not become");
              return account_acted_for();
            }),
            std::to_string(testing::kUnprivilegedId));
}

// The walk goes as deep as kMaxWalkDepth folders; a deeper folder is
// reported as one that cannot be read.
TEST(ScanReadable, AFolderDeeperThanAWalkGoesCountsAsUnreadable) {
  const testing::TempDir temp;
  // The two chains differ by one level, on either side of the limit, and each has a single file at
  // its end. That shows the limit itself is still allowed.
  const testing::DeepFolders at_limit(temp.path() / "at-limit", kMaxWalkDepth, "a", "file");
  const testing::DeepFolders beyond(temp.path() / "beyond", kMaxWalkDepth + 1, "a", "file");
  ASSERT_TRUE(at_limit.ok() && beyond.ok());

  const ReadableScan whole = scan_readable(temp.path() / "at-limit");
  EXPECT_EQ(whole.files, 1u);
  EXPECT_FALSE(whole.first_unreadable);

  const ReadableScan stopped = scan_readable(temp.path() / "beyond");
  ASSERT_TRUE(stopped.first_unreadable);
  // The path reported is that of the first folder beyond the limit. The file lies inside that
  // folder, which is not entered, so the count of files stays 0.
  EXPECT_EQ(stopped.first_unreadable->path, testing::DeepFolders::chain_path(kMaxWalkDepth + 1));
  EXPECT_EQ(stopped.first_unreadable->error, "the folder is nested more than 128 levels deep");
  EXPECT_EQ(stopped.files, 0u);
}

// --- the signature check ------------------------------------------------------

namespace es = extension_signer;
namespace ps = package_signature;
using testing::Clock;

// The extension's package, signed or not and with a detached signature
// beside it or not, installed as the installer installs it, then checked
// with the keys a build may pin, at a chosen time.
class SignatureCheckTest : public DoctorTest {
 protected:
  enum class Package { unsigned_package, signed_package, timestamped_package };
  enum class Pins { none, minisign, test_signer, stranger };

  // A minisign key pair, and what the verifier reads from the test signer's
  // certificate (its RSA key is made once per program).
  void SetUp() override {
    // -G makes a new key pair and -W leaves the secret key without a password, so that signing
    // later does not stop to ask for one.
    minisign({"-G", "-W", "-p", (work_.path() / "vendor.pub").string(), "-s", minisign_key().string()});
    // -w0 keeps the encoded text on one line. The pin is the whole public key file in base64, and
    // its trailing newline does not come into it because base64 adds none in this mode.
    auto encoded = platform::run_tool_capture(
        testing::build_tools(), "base64", {"-w0", (work_.path() / "vendor.pub").string()});
    ASSERT_TRUE(encoded && encoded->status.success());
    minisign_public_key_ = encoded->out;

    // Verifying a freshly signed package without pins is how the test learns the signer's
    // fingerprint and expiry date, so neither has to be written down here and both follow the test
    // certificate.
    auto verified = installer::verify_package({.file = package(Package::signed_package)}, {}, Clock::now());
    ASSERT_TRUE(verified) << verified.error();
    signer_ = verified->own;
    // The tests dereference signer_.expires, so a missing date has to stop them here; after a
    // fatal failure in SetUp the test body does not run.
    ASSERT_TRUE(signer_.valid() && signer_.expires) << signer_.problem;
  }

  static void minisign(const std::vector<std::string>& args) {
    const auto run = platform::run_tool_capture(testing::build_tools(), "minisign", args);
    ASSERT_TRUE(run && run->status.success()) << fmt::format("minisign {}", fmt::join(args, " "));
  }
  fs::path minisign_key() const { return work_.path() / "vendor.key"; }

  fs::path package(Package kind) {
    // The counter gives each package a file name of its own, so one case does not overwrite the
    // package of another.
    const fs::path file = work_.path() / fmt::format("package-{}.zxp", ++packages_);
    const std::vector<es::PackageEntry> files{
        {"CSXS/manifest.xml", manifest_xml()}, {"index.html", "<html></html>"}, {"js/main.js", "main()"}};
    // The unsigned package is an ordinary zip with the same three files, made without the signing
    // code. The files are the same in every kind, so differences in the result come from the
    // signature and not from the content.
    if (kind == Package::unsigned_package) {
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& [path, bytes] : files)
        entries.push_back({{"name", path}, {"data", bytes}, {"method", "deflate"}});
      auto made = testing::craft_zip({{"writer", "zipfile"}, {"entries", entries}}, file);
      EXPECT_TRUE(made && made->success());
      return file;
    }
    const es::TimestampAuthority authority = testing::timestamp_authority(stamped_);
    // The options hold a bare pointer to the authority, or null for a package without a timestamp.
    // The authority therefore has to live until write_signed_package has returned.
    const es::SigningOptions options{
        .timestamp_authority = kind == Package::timestamped_package ? &authority : nullptr};
    auto written = es::write_signed_package(file, files, testing::signing_key(testing::test_signer()), options);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(written) << written.error();
    return file;
  }

  // Installs the package; with `detached`, signed by the minisign key, which
  // the install pins so that it keeps the signature with the package.
  void install(Package kind, bool detached) {
    const fs::path file = package(kind);
    installer::PackagePins pins;
    if (detached) {
      // -S signs the file named by -m and writes the signature beside it with .minisig added to
      // the name. This has to happen before the install, which picks the signature up from there.
      minisign({"-S", "-s", minisign_key().string(), "-m", file.string()});
      pins = pins_for(Pins::minisign);
    }
    auto installed = installer::install_from_file(home_.places(), file, {}, pins);
    ASSERT_TRUE(installed) << installed.error();
  }

  installer::PackagePins pins_for(Pins pins) const {
    // The stranger case leaves the switch and shares the final return, so there is a value for
    // every path out of the function.
    switch (pins) {
      case Pins::none:
        return {};
      case Pins::minisign:
        return {.minisign_keys = minisign_public_key_};
      case Pins::test_signer:
        return {.signers = signer_.key_fingerprint};
      case Pins::stranger:
        break;
    }
    return {.signers = std::string(64, 'a')};  // a fingerprint no test key has
  }

  testing::TempDir work_;
  int packages_ = 0;
  std::string minisign_public_key_;
  // The time the time-stamping authority puts in its tokens.
  const Clock::time_point stamped_ = std::chrono::floor<std::chrono::seconds>(Clock::now() - std::chrono::hours(1));
  // What SetUp read from the test certificate: the expiry date the cases calculate from and the
  // fingerprint they pin or quote.
  ps::SignatureReport signer_;
};

TEST_F(SignatureCheckTest, JudgesTheInstalledFilesBySignatureAndPins) {
  // The check is given its time as a parameter, so the cases can look at the same certificate ten
  // days before and one day after it expires without waiting or making another certificate.
  const Clock::time_point now = Clock::now();
  const Clock::time_point expiring = *signer_.expires - std::chrono::days(10);
  const Clock::time_point expired = *signer_.expires + std::chrono::days(1);
  const std::string signer = "O = Foldmix Tests, CN = Foldmix Test Signer";
  const std::string holds = "The extension's signature holds: signed by " + signer;
  const std::string broken = "The extension's signature does not hold: ";
  const std::string renewed_fix =
      "Ask the Foldmix support team for a version of the extension signed with a timestamp or a renewed certificate";
  // What a build without pins adds to what it accepts.
  const std::string unpinned = ". This build pins no vendor key: it does not check who signed packages";

  struct Case {
    std::string name;
    std::optional<Package> package;  // none: nothing installed
    bool detached;                   // a minisign signature kept with the package
    std::optional<std::string_view> written;  // a file written after the install
    Pins pins;                                // what the checking build pins
    Clock::time_point now;
    Status status;
    std::string summary;
    std::optional<std::string> fix;
  };
  // Signed packages are judged by their own signature; an unsigned one needs a kept package with a
  // detached signature by a pinned key, and must still match it. A timestamp keeps a signature
  // good near the end of its certificate, which otherwise gives a warning before the date and a
  // failure after it. Changing or adding a file fails. An edited version marker does not, since it
  // is no part of the package.
  const Case cases[] = {
      {"signed", Package::signed_package, false, {}, Pins::none, now, Status::ok, holds + unpinned, {}},
      {"timestamped, the certificate about to expire", Package::timestamped_package, false, {}, Pins::none, expiring,
       Status::ok, holds + ", timestamped " + ps::time_text(stamped_) + unpinned, {}},
      {"signed by a pinned signer", Package::signed_package, false, {}, Pins::test_signer, now, Status::ok,
       holds + "; its signer's key is pinned", {}},
      {"unsigned, its kept package signed by a pinned key", Package::unsigned_package, true, {}, Pins::minisign, now,
       Status::ok,
       "The extension is unsigned; the kept package of version 1.2.3 has a detached signature by a key this build pins",
       {}},
      {"the certificate about to expire, no timestamp", Package::signed_package, false, {}, Pins::none, expiring,
       Status::warn,
       fmt::format("The extension's signature holds, but its signer's certificate ({}) expires on {} and no timestamp "
                   "keeps the signature valid after that{}",
                   signer, ps::time_text(*signer_.expires), unpinned),
       renewed_fix},
      {"a file changed after the install", Package::signed_package, false, "index.html", Pins::none, now, Status::fail,
       broken + "the file index.html does not match its signature", kReinstallFix},
      {"a file added after the install", Package::signed_package, false, "js/extra.js", Pins::none, now, Status::fail,
       broken + "the file js/extra.js is not listed in the signature", kReinstallFix},
      {"the certificate expired, no timestamp", Package::signed_package, false, {}, Pins::none, expired, Status::fail,
       broken + fmt::format("the signer's certificate ({}) expired on {}", signer, ps::time_text(*signer_.expires)),
       renewed_fix},
      {"signed by a signer the build does not pin", Package::signed_package, false, {}, Pins::stranger, now,
       Status::fail,
       fmt::format("The extension is signed by {} but matches no key this build pins. Its signer's key {} is not one "
                   "this build pins",
                   signer, signer_.key_fingerprint),
       kReinstallFix},
      {"unsigned, no detached signature kept", Package::unsigned_package, false, {}, Pins::minisign, now, Status::fail,
       "The extension is unsigned and matches no key this build pins. No detached signature came with it "
       "({kept package}.minisig: No such file or directory)",
       kReinstallFix},
      {"unsigned, its version marker edited since: the package's files are what was signed", Package::unsigned_package,
       true, ".foldmix-version", Pins::minisign, now, Status::ok,
       "The extension is unsigned; the kept package of version 1.2.3 has a detached signature by a key this build pins",
       {}},
      {"unsigned, a file changed since its kept package", Package::unsigned_package, true, "index.html", Pins::minisign,
       now, Status::fail,
       "The extension is unsigned and matches no key this build pins. No kept package holds its installed files",
       kReinstallFix},
      {"unsigned, nothing pinned", Package::unsigned_package, false, {}, Pins::none, now, Status::skip,
       std::string(kUnsignedUnpinned), {}},
      {"nothing installed", {}, false, {}, Pins::minisign, now, Status::skip,
       "Signature not checked: the extension is not installed", {}},
  };
  // The cases share one sandbox: each installs over the one before, and the last removes the
  // extension again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.package) {
      install(*c.package, c.detached);
    } else {
      ASSERT_TRUE(installer::uninstall_plugin(home_.places()));
    }
    // Written after the install, so it alters the installed copy and not the kept package. An
    // existing name becomes a changed file, a new one an added file.
    if (c.written) write_file(home_.plugin_dir() / *c.written, "edited");
    const Check check = find(
        run({.pins = pins_for(c.pins), .now = c.now, .timestamp_roots = testing::test_timestamp_roots()}), "signature");
    // Compared by name, so that a failure prints words.
    EXPECT_EQ(status_name(check.status), status_name(c.status));
    std::string summary = c.summary;
    // The place where the package is kept is known only after the install, so the table holds a
    // placeholder of 14 characters that is replaced here. It is the current version whose path is
    // read.
    if (const auto at = summary.find("{kept package}"); at != std::string::npos)
      summary.replace(at, 14, installer::read_kept_versions(home_.places()).current->package().string());
    EXPECT_EQ(check.summary, summary);
    EXPECT_EQ(check.fix, c.fix);
  }
}

// --- the command-line tool ----------------------------------------------------

struct CliRun {
  int status;
  std::string out;
};

// The tool is a program that finds the user's home folder through HOME: it
// gets `home` there.
CliRun run_cli(const std::vector<std::string>& args, const fs::path& errors, const fs::path& home) {
  // The program's own path comes first, as the usual argument zero, followed by the arguments of
  // the test.
  std::vector<std::string> argv{testing::cli_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::SpawnedProcess cli(argv, errors, {"HOME=" + home.string()});
  std::string out;
  while (auto line = cli.read_line(std::chrono::seconds(60))) out += *line + "\n";
  // The output is read before waiting for the exit: a program blocked on a full pipe would not
  // come to its end. What it writes to standard error goes to the `errors` file and stays out of
  // the compared text.
  return {cli.wait(), out};
}

// The built tool looks for Illustrator in this build's applications folder,
// where this machine has none: the report fails on that and says the rest.
TEST_F(DoctorTest, TheCommandLineToolPrintsTheReportAndFailsOnAFailedCheck) {
  extension(home_.plugin_dir(), manifest_xml());
  const fs::path errors = home_.path() / "errors.txt";

  const CliRun text = run_cli({"doctor"}, errors, home_.path());
  // The missing Illustrator is the one failed check, and it alone makes the status 1; the skipped
  // ones do not count towards it.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, fmt::format("FAIL No Illustrator 2019 or later found in {}\n"
                                  "     Install Illustrator from Adobe Creative Cloud\n"
                                  "OK   Foldmix extension 1.2.3 is installed in {}\n"
                                  "OK   Only one folder holds the extension\n"
                                  "OK   The version marker matches the manifest (1.2.3)\n"
                                  "SKIP Illustrator range not checked: no Illustrator detected\n"
                                  "SKIP CSXS runtime not checked: no Illustrator detected\n"
                                  "SKIP Debug mode not checked: no Illustrator detected\n"
                                  "OK   All 3 files of the extension are readable\n"
                                  "SKIP Installed files not checked: no list of the installed files was kept (an "
                                  "installation by hand, or from before the installer kept one)\n"
                                  "SKIP {}\n",
                                  build::kApplicationsDir, home_.plugin_dir().string(), kUnsignedUnpinned));

  const CliRun json = run_cli({"doctor", "--json"}, errors, home_.path());
  // The choice of form does not change the exit status, so a script can rely on it with --json
  // too.
  EXPECT_EQ(json.status, 1);
  const auto report = ordered_json::parse(json.out);
  ASSERT_EQ(report.at("checks").size(), 10u);
  const auto& first = report["checks"][0];
  // The expected text is a fmt pattern, so its literal braces are doubled.
  EXPECT_EQ(first.dump(), fmt::format(R"({{"id":"illustrator","status":"fail",)"
                                      R"("summary":"No Illustrator 2019 or later found in {}",)"
                                      R"("fix":"Install Illustrator from Adobe Creative Cloud"}})",
                                      build::kApplicationsDir));
  EXPECT_EQ(report["checks"][1]["fix"], nullptr);
  // Formatting the parsed JSON has to give the printed text, less the final newline. This ties the
  // two forms of the real program together: neither can say something the other leaves out.
  EXPECT_EQ(report_text(report) + "\n", text.out);
}

}  // namespace
}  // namespace foldmix::doctor
