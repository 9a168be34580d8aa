// The window program's start: app::run assembles the application and runs it
// on the backend and in the version the program's main hands it.

#include "app/app.hpp"
#include "common/exit_status.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/fake_host.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace foldmix::app {
namespace {

// What a window system does with the application, on a FakeHost: starts the
// components, runs the setup hook, and ends with the status the host was
// asked to exit with.
struct FakeBackend {
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::optional<shell::Context> context;
  std::optional<shell::RunOptions> options;

  shell::Backend backend() {
    return [this](shell::Builder& builder, shell::Context given, const shell::RunOptions& run_options) -> Result<int> {
      context = std::move(given);
      options = run_options;
      const shell::AppHandle app(host);
      if (auto started = builder.init_plugins(app); !started) return fail(started.error());
      if (auto ready = builder.setup_hook()(app); !ready) return fail(ready.error());
      app.exit(23);
      return host->exit_code.value_or(-1);
    };
  }
};

bool logged_start(std::string_view line) {
  for (const auto& record : testing::captured_log().take())
    if (record.target == logging::targets::app && record.message.starts_with(line)) return true;
  return false;
}

// app::run sets up the process (the installer log, the worker pool), so each
// case runs it in a child of its own. The log goes under HOME: without one
// it stays off, and the test's capturing logger keeps the start-up line.
int run_app_in_child(const std::function<int()>& body) {
  return testing::run_in_child_with_deadline(60, [&] {
    testing::captured_log();
    testing::set_environment_of_this_child({{"HOME", std::nullopt}});
    return body();
  });
}

TEST(AppRun, RunsTheApplicationOnTheBackendItIsHandedInTheVersionItIsHanded) {
  // Each check its own exit status, so a failure names the one that failed.
  const int status = run_app_in_child([] {
    FakeBackend fake;
    const int ended = run({.version = "9.8.7", .backend = fake.backend(), .automation = true});
    if (ended != 23) return 10;  // the backend's exit status is the program's
    if (!fake.context || fake.context->identity.version != "9.8.7") return 11;
    if (fake.context->window.label != "main") return 12;
    if (!fake.options || !fake.options->automation) return 13;
    if (fake.host->menus.size() != 1) return 14;  // the setup hook ran through the backend's host
    if (!logged_start("Foldmix Plugin Installer v9.8.7 starting (os=")) return 15;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(AppRun, WithoutAutomationTheBackendIsToldSo) {
  const int status = run_app_in_child([] {
    FakeBackend fake;
    run({.version = "1.0.0", .backend = fake.backend(), .automation = false});
    return fake.options && !fake.options->automation ? 0 : 10;
  });
  EXPECT_EQ(status, 0);
}

TEST(AppRun, ABackendThatCannotStartEndsTheProgramAsAStartUpFailure) {
  const int status = run_app_in_child([] {
    const shell::Backend no_display = [](shell::Builder&, shell::Context, const shell::RunOptions&) -> Result<int> {
      return fail("the display could not be opened");
    };
    return run({.version = "9.8.7", .backend = no_display});
  });
  EXPECT_EQ(status, kExitStartupFailure);
}

}  // namespace
}  // namespace foldmix::app
