// The updater component until self-update lands: the permission list names
// its commands already, and they answer with a clear error.

#include "shell/plugins/plugins.hpp"

#include <fmt/format.h>

#include <set>

namespace foldmix::shell::plugins {
namespace {

class NotYetAvailable final : public Plugin {
 public:
  NotYetAvailable(std::string name, std::set<std::string, std::less<>> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}

  std::string_view name() const override { return name_; }
  Result<void> init(const AppHandle&) override { return {}; }

  bool handle(std::string_view command, const nlohmann::json&, Responder respond) override {
    if (!commands_.contains(command)) return false;
    respond(fail(fmt::format("The {} component is not available yet in this build", name_)));
    return true;
  }

 private:
  std::string name_;
  std::set<std::string, std::less<>> commands_;
};

}  // namespace

std::unique_ptr<Plugin> updater(UpdaterSettings) {
  return std::make_unique<NotYetAvailable>(
      "updater", std::set<std::string, std::less<>>{"check", "download", "install", "download_and_install"});
}

}  // namespace foldmix::shell::plugins
