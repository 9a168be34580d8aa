// foldmix-install-runner: runs one install as the install_plugin command
// does (or a rollback, or a repair), in a process of its own, for tests that
// kill it part-way.
//
//   foldmix-install-runner API_BASE CA_FILE STOP_AT [install|rollback|repair]
//
// Every log record is written to standard output as one line,
// "LEVEL target: message". When a message starts with STOP_AT the runner
// writes that line and then stops where it is, inside the step that logged
// it, until it is killed. Exits 0 when the install succeeded, 1 with the
// error text on standard error when it failed, 2 on wrong usage.

#include "installer/install.hpp"
#include "installer/restore.hpp"
#include "logging/facade.hpp"
#include "platform/home.hpp"
#include "platform/tools.hpp"
#include "repair/repair.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

class StoppingLogger final : public foldmix::logging::Logger {
 public:
  explicit StoppingLogger(std::string stop_at) : stop_at_(std::move(stop_at)) {}

  bool enabled(foldmix::logging::Level level) const override { return level != foldmix::logging::Level::Trace; }

  void log(const foldmix::logging::Record& record) override {
    const std::string line = fmt::format("{} {}: {}\n", foldmix::logging::level_text(record.level), record.target,
                                         record.message);
    write_whole(line);
    if (!stop_at_.empty() && record.message.starts_with(stop_at_))
      for (;;) ::pause();
  }

  void flush() override {}

 private:
  static void write_whole(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  std::string stop_at_;
};

}  // namespace

// Runs the operation; its error text, or nothing.
std::optional<std::string> run(std::string_view operation, const std::string& api_base,
                               const foldmix::platform::HttpOptions& http) {
  // The runner is a program of its own: its places come from its environment.
  const auto places =
      foldmix::installer::places_for(foldmix::platform::home_dir(), std::filesystem::temp_directory_path(),
                                     foldmix::platform::tool_folders_from_environment());
  if (!places) return places.error();
  if (operation == "rollback") {
    auto restored = foldmix::installer::restore_previous_version(*places);
    return restored ? std::nullopt : std::optional(restored.error());
  }
  if (operation == "repair") {
    const auto report = foldmix::repair::repair_installation(*places, foldmix::build::kApplicationsDir, api_base, http);
    if (!foldmix::repair::reports_failure(foldmix::repair::to_json(report))) return std::nullopt;
    return foldmix::repair::report_text(foldmix::repair::to_json(report));
  }
  auto installed = foldmix::installer::install_latest(*places, api_base, http);
  return installed ? std::nullopt : std::optional(installed.error());
}

int main(int argc, char** argv) {
  const std::string_view operation = argc == 5 ? argv[4] : "install";
  if ((argc != 4 && argc != 5) || (operation != "install" && operation != "rollback" && operation != "repair")) {
    std::fprintf(stderr, "usage: foldmix-install-runner API_BASE CA_FILE STOP_AT [install|rollback|repair]\n");
    return 2;
  }
  foldmix::logging::set_logger(std::make_unique<StoppingLogger>(argv[3]));
  foldmix::logging::set_max_level(foldmix::logging::LevelFilter::Debug);
  if (const auto error = run(operation, argv[1], {.extra_ca_file = argv[2]})) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;
}
