// The application menu and its maintenance actions: the menu bar the setup
// hook installs, which items start an action, and the dialog and log line of
// every outcome, an action that throws included.

#include "app/maintenance.hpp"
#include "app/menu.hpp"
#include "commands/catalogue.hpp"
#include "common/build_settings.hpp"
#include "debug_mode/csxs.hpp"
#include "doctor/doctor.hpp"
#include "logging/targets.hpp"
#include "support/app_bundles.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/extension_manifest.hpp"
#include "support/fake_host.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace foldmix::app {
namespace {

namespace fs = std::filesystem;
using shell::DialogKind;
using shell::MenuItem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The bar as an outline: "Menu: item, item | Menu: ...", separators as "-".
std::string outline(const shell::MenuBar& bar) {
  std::string text;
  for (const auto& menu : bar.menus) {
    if (!text.empty()) text += " | ";
    text += menu.title + ":";
    for (const auto& item : menu.items) {
      switch (item.kind) {
        case MenuItem::Kind::separator: text += " -"; break;
        case MenuItem::Kind::standard: text += " [" + std::string(shell::standard_item_id(item.standard)) + "]"; break;
        case MenuItem::Kind::custom: text += " " + item.id + "=" + item.title + (item.enabled ? "" : "(off)"); break;
      }
    }
  }
  return text;
}

std::vector<std::string> app_errors() {
  std::vector<std::string> lines;
  for (const auto& record : testing::captured_log().take())
    if (record.target == logging::targets::app && record.level == logging::Level::Error) lines.push_back(record.message);
  return lines;
}

TEST(Menu, SetupHookInstallsTheApplicationEditAndWindowMenus) {
  auto host = std::make_shared<testing::FakeHost>();
  ASSERT_TRUE(setup_hook(shell::AppHandle(host)));
  ASSERT_EQ(host->menus.size(), 1u);
  EXPECT_TRUE(shell::check_menu_bar(host->menus[0]));
  EXPECT_EQ(outline(host->menus[0]),
            "Foldmix Plugin Installer: [about] - [services] - [hide] [hide_others] [show_all] - [quit]"
            " | Edit: [undo] [redo] - [cut] [copy] [paste] [select_all] -"
            " debug_on=Turn on Illustrator Debug Mode debug_off=Turn off Illustrator Debug Mode -"
            " clear_cache=Clear CEP Browser Cache collect_info=Collect Diagnostic Information"
            " check_installation=Check Installation… restore_previous=Restore Previous Version…"
            " | Window: [minimize] [close_window]");
}

TEST(Menu, CheckRefusesBarsTheBackendCannotBuild) {
  using shell::MenuBar;
  const std::pair<MenuBar, const char*> cases[] = {
      {MenuBar{{{"", {}}}}, "a menu has no title"},
      {MenuBar{{{"Edit", {MenuItem::custom_item("", "Nameless")}}}}, "the menu item \"Nameless\" has no identifier"},
      {MenuBar{{{"Edit", {MenuItem::custom_item("x", "")}}}}, "the menu item x has no title"},
      {MenuBar{{{"Edit", {MenuItem::custom_item("x", "A")}}, {"More", {MenuItem::custom_item("x", "B")}}}},
       "the menu item identifier x is used twice"},
      {MenuBar{{{"Edit", {MenuItem::standard_item(shell::StandardItem::copy), MenuItem::custom_item("copy", "Copy")}}}},
       "the menu item identifier copy is used twice"},
  };
  for (const auto& [bar, error] : cases) {
    auto checked = shell::check_menu_bar(bar);
    ASSERT_FALSE(checked) << error;
    EXPECT_EQ(checked.error(), error);
  }
}

TEST(Menu, OnlyTheMaintenanceItemsStartAnAction) {
  // Each item names the operation it runs, one the catalogue offers the menu.
  for (auto [id, row] : {std::pair{"debug_on", "set_debug_mode"}, std::pair{"debug_off", "set_debug_mode"},
                         std::pair{"clear_cache", "clear_cep_cache"}, std::pair{"collect_info", "collect_diagnostics"},
                         std::pair{"check_installation", "check_installation"},
                         std::pair{"restore_previous", "restore_previous_version"}}) {
    const MaintenanceItem* item = maintenance_item(id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->row, row) << id;
    const commands::Row* named = commands::catalogue().find(item->row);
    ASSERT_NE(named, nullptr) << id;
    EXPECT_TRUE(named->menu) << id;
  }
  for (auto item : {shell::StandardItem::about, shell::StandardItem::services, shell::StandardItem::hide,
                    shell::StandardItem::hide_others, shell::StandardItem::show_all, shell::StandardItem::quit,
                    shell::StandardItem::undo, shell::StandardItem::redo, shell::StandardItem::cut,
                    shell::StandardItem::copy, shell::StandardItem::paste, shell::StandardItem::select_all,
                    shell::StandardItem::minimize, shell::StandardItem::close_window})
    EXPECT_EQ(maintenance_item(shell::standard_item_id(item)), nullptr) << shell::standard_item_id(item);
  for (const char* other : {"", "Debug_On", "debug_on ", "collect", "clear_cache\n"})
    EXPECT_EQ(maintenance_item(other), nullptr) << other;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::captured_log().take(); }
  fs::path cache() const { return home_.places().cep_cache(); }

  // The menu item's action in the program's context, Illustrator looked for
  // in `applications`.
  std::optional<shell::MessageDialog> run_action(std::string_view id,
                                                 const fs::path& applications = build::kApplicationsDir) const {
    return run_maintenance_action(*maintenance_item(id), context(applications));
  }

  std::shared_ptr<const commands::Context> menu_context() const {
    return std::make_shared<commands::Context>(context(build::kApplicationsDir));
  }

  // The context the program's entry point makes for the sandbox's user: its
  // tools are the build's stand-ins, keeping their preferences in the sandbox.
  commands::Context context(const fs::path& applications) const {
    return {.places = home_.places(),
            .desktop = home_.path() / "Desktop",
            .version = std::string(testing::kProgramVersion),
            .applications = applications};
  }

  testing::SandboxHome home_;
  testing::TempDir apps_;
};

TEST_F(MaintenanceTest, DebugModeReportsTheResultOrTheErrorUnderOneTitle) {
  auto failed = run_action("debug_on", apps_.path()).value();
  EXPECT_EQ(failed.title, "Illustrator Debug Mode");
  EXPECT_EQ(failed.text, "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud.");
  EXPECT_EQ(failed.kind, DialogKind::error);

  testing::write_app_bundle(apps_.path(), "Adobe Illustrator 2025/Adobe Illustrator.app", "29.2.1");
  for (auto [action, text] : {std::pair{"debug_on", "Debug mode enabled for: CSXS.11"},
                              std::pair{"debug_off", "Debug mode disabled for: CSXS.11"}}) {
    auto done = run_action(action, apps_.path()).value();
    EXPECT_EQ(done.title, "Illustrator Debug Mode");
    EXPECT_EQ(done.text, text);
    EXPECT_EQ(done.kind, DialogKind::info);
    EXPECT_EQ(done.buttons, shell::DialogButtons::ok);
  }
  EXPECT_THAT(app_errors(), IsEmpty()) << "the debug mode logs its own steps";
}

TEST_F(MaintenanceTest, ClearCacheReportsTheResultText) {
  fs::create_directories(cache());
  std::ofstream(cache() / "entry") << "x";
  auto cleared = run_action("clear_cache").value();
  EXPECT_EQ(cleared.title, "Clear CEP Cache");
  EXPECT_EQ(cleared.text,
            "CEP browser cache cleared successfully. Please restart Illustrator for changes to take effect.");
  EXPECT_EQ(cleared.kind, DialogKind::info);
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_THAT(app_errors(), IsEmpty());
}

TEST_F(MaintenanceTest, ClearCacheFailureIsLoggedAndShownAsAnErrorSayingItsWordsOnce) {
  fs::create_directories(cache() / "locked");
  std::ofstream(cache() / "locked/file") << "x";
  fs::permissions(cache() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const int status = testing::run_in_child([&] {
    if (!testing::drop_root_keeping(home_.path())) return 10;
    auto shown = run_action("clear_cache").value();
    const std::string error = "Failed to clear CEP cache: Permission denied";
    if (shown.title != "Clear CEP Cache" || shown.kind != DialogKind::error) return 11;
    // The operation's own text starts with the words: said once.
    if (shown.text != error) return 12;
    return app_errors() == std::vector<std::string>{error} ? 0 : 13;
  });
  fs::permissions(cache() / "locked", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

TEST_F(MaintenanceTest, CollectInfoNamesTheArchiveOrLogsAndShowsTheFailure) {
  auto failed = run_action("collect_info").value();
  EXPECT_EQ(failed.title, "Error");
  // The file it could not create is named by the time it was tried.
  const std::string zip_file = "Failed to create zip file: " + (home_.path() / "Desktop/foldmix.").string();
  const auto not_created = ::testing::EndsWith(".zip: No such file or directory");
  EXPECT_THAT(failed.text,
              ::testing::AllOf(StartsWith("Failed to collect diagnostic information: " + zip_file), not_created));
  EXPECT_EQ(failed.kind, DialogKind::error);
  EXPECT_THAT(app_errors(),
              ElementsAre(::testing::AllOf(StartsWith("Failed to collect diagnostics: " + zip_file), not_created)));

  fs::create_directories(home_.path() / "Desktop");
  auto collected = run_action("collect_info").value();
  EXPECT_EQ(collected.title, "Diagnostic Information Collected");
  EXPECT_EQ(collected.kind, DialogKind::info);
  const std::string desktop = (home_.path() / "Desktop").string();
  EXPECT_THAT(collected.text, MatchesRegex("Diagnostic zip file has been saved to:\n\n" + desktop +
                                           "/foldmix\\.[0-9]{8}_[0-9]{6}\\.zip\n\n"
                                           "Please send this file to the Foldmix support team\\."));
  const auto path = collected.text.substr(collected.text.find(desktop), desktop.size() + 1 + 27);
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

TEST_F(MaintenanceTest, CheckInstallationShowsTheReportWithItsWorstStatusAsIcon) {
  const auto expected_text = [&] {
    return doctor::report_text(doctor::to_json(doctor::check_installation(home_.places(), apps_.path())));
  };
  auto nothing = run_action("check_installation", apps_.path()).value();
  EXPECT_EQ(nothing.title, "Check Installation");
  EXPECT_EQ(nothing.kind, DialogKind::error);
  EXPECT_EQ(nothing.text, expected_text());
  EXPECT_THAT(nothing.text, StartsWith("FAIL No Illustrator 2019 or later found in " + apps_.path().string() +
                                       "\n     Install Illustrator from Adobe Creative Cloud\nFAIL "));

  // Everything in place but the marker: a warning.
  testing::write_app_bundle(apps_.path(), "Adobe Illustrator 2025/Adobe Illustrator.app", "29.2.1");
  const fs::path folder = home_.plugin_dir();
  fs::create_directories(folder / "CSXS");
  std::ofstream(folder / "CSXS/manifest.xml")
      << testing::extension_manifest(
             {.version = "1.2.3",
              .inside = R"(<ExecutionEnvironment><HostList><Host Name="ILST" Version="25.0"/></HostList></ExecutionEnvironment>)"});
  // The real `defaults` stand-in, keeping its preferences in the sandbox.
  ASSERT_TRUE(debug_mode::write_debug_mode(home_.places().tools(), "com.adobe.CSXS.11", "1"));
  auto warned = run_action("check_installation", apps_.path()).value();
  EXPECT_EQ(warned.kind, DialogKind::warning);
  EXPECT_EQ(warned.text, expected_text());
  EXPECT_THAT(warned.text, HasSubstr("\nWARN The version marker .foldmix-version is missing"));
  EXPECT_THAT(warned.text, Not(HasSubstr("FAIL")));
}

// A page that watches the extension hears of a menu action's operation when
// it changed the extension, and of nothing else.
TEST_F(MaintenanceTest, ThePageIsToldAfterAnOperationThatChangedTheExtension) {
  std::vector<std::pair<std::uint32_t, nlohmann::json>> sent;
  commands::Context context = this->context(apps_.path());
  context.emit = [&](dispatch::Channel channel, nlohmann::json message) { sent.emplace_back(channel.id, message); };
  context.watchers = std::make_shared<commands::ExtensionWatchers>();
  context.watchers->add({4});
  context.watchers->add({4});  // once per Channel
  const MenuRun run{.context = context};

  ASSERT_TRUE(run.run_row("clear_cep_cache"));  // changes no extension
  EXPECT_THAT(sent, IsEmpty());
  ASSERT_FALSE(run.run_row("restore_previous_version"));  // nothing kept: fails, changes nothing
  EXPECT_THAT(sent, IsEmpty());
  ASSERT_TRUE(run.run_row("uninstall_plugin"));
  const nlohmann::json changed = {{"event", "ExtensionChanged"}, {"data", nullptr}};
  EXPECT_THAT(sent, ElementsAre(std::pair{4u, changed}));
  EXPECT_EQ(run.run_row("no_such_operation").error(), "Command no_such_operation not found");
}

TEST_F(MaintenanceTest, MenuEventRunsTheActionOnAWorkerAndShowsItsDialog) {
  auto host = std::make_shared<testing::FakeHost>();
  const auto caller = std::this_thread::get_id();
  on_menu_event(shell::AppHandle(host), "clear_cache", menu_context());
  // The handler returned at once; the worker reports through the dialog.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(host->mutex);
      if (!host->messages.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(host->mutex);
  ASSERT_EQ(host->messages.size(), 1u);
  EXPECT_EQ(host->messages[0].title, "Clear CEP Cache");
  EXPECT_EQ(host->messages[0].text, "CEP cache directory does not exist. Nothing to clear.");
  EXPECT_NE(host->shown_on.at(0), caller);
}

// Waits, within the patience, until the host has shown `count` dialogs.
bool dialogs_shown(testing::FakeHost& host, std::size_t count) {
  for (int i = 0; i < 1500; ++i) {
    {
      std::lock_guard lock(host.mutex);
      if (host.messages.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(MaintenanceTest, AnActionThatThrowsShowsAnErrorDialogAndTheNextActionStillRuns) {
  struct Case {
    std::function<shell::MessageDialog()> action;
    std::string what;
  };
  const Case cases[] = {
      {[]() -> shell::MessageDialog { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[]() -> shell::MessageDialog { throw 3; }, "Unknown internal error"},
  };
  auto host = std::make_shared<testing::FakeHost>();
  const auto caller = std::this_thread::get_id();
  std::size_t shown = 0;
  for (const auto& c : cases) {
    start_maintenance_worker(shell::AppHandle(host), "clear_cache", c.action);
    ASSERT_TRUE(dialogs_shown(*host, ++shown)) << c.what;
    std::lock_guard lock(host->mutex);
    EXPECT_EQ(host->messages.back().title, "Error");
    EXPECT_EQ(host->messages.back().text, "The action could not be completed: " + c.what);
    EXPECT_EQ(host->messages.back().kind, DialogKind::error);
    EXPECT_NE(host->shown_on.back(), caller);
    EXPECT_THAT(app_errors(), ElementsAre("Menu action clear_cache failed unexpectedly: " + c.what));
  }

  // The menu starts its actions the same way, and the next one runs as usual.
  on_menu_event(shell::AppHandle(host), "clear_cache", menu_context());
  ASSERT_TRUE(dialogs_shown(*host, ++shown));
  std::lock_guard lock(host->mutex);
  EXPECT_EQ(host->messages.back().title, "Clear CEP Cache");
  EXPECT_EQ(host->messages.back().kind, DialogKind::info);
  EXPECT_THAT(app_errors(), IsEmpty());
}

TEST(MessageAndWait, ReturnsTheAnswerOfTheDialog) {
  auto host = std::make_shared<testing::FakeHost>();
  host->confirm_messages = false;
  EXPECT_FALSE(shell::show_message_and_wait(shell::AppHandle(host), {.title = "T", .text = "x"}));
  host->confirm_messages = true;
  EXPECT_TRUE(shell::show_message_and_wait(shell::AppHandle(host), {.title = "T", .text = "y"}));
  ASSERT_EQ(host->messages.size(), 2u);
  EXPECT_EQ(host->messages[1].text, "y");
}

}  // namespace
}  // namespace foldmix::app
