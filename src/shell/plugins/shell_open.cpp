/*
 * Opens an address on behalf of a page, provided the settings allow it and the address matches the
 * configured pattern. init compiles that pattern and stores the application handle, so it must
 * have succeeded before handle is called. Each request then passes through open, whose result
 * becomes the answer.
 */
#include "dispatch/args.hpp"
#include "shell/plugins/plugins.hpp"

#include <fmt/format.h>

#include <optional>
#include <regex>

namespace foldmix::shell::plugins {
namespace {

class ShellOpen final : public ShellComponent {
 public:
  explicit ShellOpen(ShellOpenSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "shell"; }

  Result<void> init(const AppHandle& app) override {
    app_ = app;
    try {
      // Compiled here and not in the constructor, so that a bad pattern comes back as an error
      // result.
      pattern_.emplace(settings_.open_pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return fail(fmt::format("the open pattern is not a valid regular expression: {}", e.what()));
    }
    return {};
  }

  bool handle(std::string_view command, const nlohmann::json& args, Responder respond) override {
    if (command != "open") return false;
    respond(open(args));
    return true;
  }

 private:
  Answer open(const nlohmann::json& args) const {
    if (!settings_.open_enabled) return fail("Opening addresses is not enabled");
    auto path = dispatch::string_arg(args, "plugin:shell|open", "path");
    if (!path) return fail(path.error());
    // Naming the program to open with would let the page choose what runs.
    if (auto with = args.find("with"); with != args.end() && !with->is_null())
      return fail("Opening an address with a chosen program is not allowed");
    // regex_search accepts a match anywhere in the address, so a pattern meant to cover the whole
    // of it needs its own ^ and $.
    if (!std::regex_search(*path, *pattern_))
      return fail(fmt::format("Opening {} is not allowed: the address does not match {}", *path,
                              settings_.open_pattern));
    auto opened = app_.open_uri(*path);
    if (!opened) return fail(opened.error());
    return nullptr;
  }

  ShellOpenSettings settings_;
  // Empty until init has run; open dereferences it without a check.
  std::optional<std::regex> pattern_;
  AppHandle app_;
};

}  // namespace

std::unique_ptr<ShellComponent> shell_open(ShellOpenSettings settings) {
  return std::make_unique<ShellOpen>(std::move(settings));
}

}  // namespace foldmix::shell::plugins
