// The updater component: the page checks for a newer version of the
// installer, downloads and verifies it, and has it put in place. Network and
// file work runs on the shared runtime; answers and Channel events go back
// to the page through the shell.

#include "app/updater_plugin.hpp"

#include "dispatch/args.hpp"
#include "logging/targets.hpp"
#include "platform/executable.hpp"
#include "shell/bridge.hpp"
#include "shell/runtime.hpp"
#include "update/self_update.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace foldmix::app {
namespace {

using dispatch::Answer;
using dispatch::Responder;
using shell::AppHandle;
using shell::Plugin;
using shell::ChannelId;
using shell::parse_channel;

using nlohmann::json;
using nlohmann::ordered_json;

// One offer the page holds a handle (rid) for, and its archive once
// downloaded and verified.
struct HeldUpdate {
  update::UpdateOffer offer;
  std::shared_ptr<update::VerifiedArchive> archive;
};

ordered_json update_record(std::uint32_t rid, const std::string& current, const update::UpdateOffer& offer) {
  ordered_json record;
  record["rid"] = rid;
  record["currentVersion"] = current;
  record["version"] = offer.version;
  record["date"] = offer.pub_date ? ordered_json(*offer.pub_date) : ordered_json(nullptr);
  record["body"] = offer.notes ? ordered_json(*offer.notes) : ordered_json(nullptr);
  record["rawJson"] = offer.raw;
  return record;
}

ordered_json event(const char* name, ordered_json data) {
  ordered_json message;
  message["event"] = name;
  message["data"] = std::move(data);
  return message;
}

// What the updater's tasks work on. Each task shares it, so a task that is
// still running when the window closes keeps it alive until it has answered.
class UpdaterState {
 public:
  UpdaterState(update::UpdaterConfig config, AppHandle app) : config_(std::move(config)), app_(std::move(app)) {}

  Answer check() {
    auto offer = update::check_for_update(config_);
    if (!offer) return fail(offer.error());
    if (!*offer) return nullptr;
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    auto record = update_record(rid, config_.current_version, **offer);
    held_[rid] = HeldUpdate{std::move(**offer), nullptr};
    return record;
  }

  Result<void> download(std::uint32_t rid, ChannelId channel) {
    auto update = held(rid);
    if (!update) return fail(update.error());
    AppHandle app = app_;
    update::DownloadEvents events{
        .started =
            [app, channel](std::optional<std::uint64_t> length) {
              app.emit(channel, event("Started", {{"contentLength", length ? json(*length) : json(nullptr)}}));
            },
        .progress =
            [app, channel](std::uint64_t chunk) { app.emit(channel, event("Progress", {{"chunkLength", chunk}})); },
        .finished = [app, channel] { app.emit(channel, event("Finished", nullptr)); },
    };
    auto archive = update::download_update(config_, update->offer, events);
    if (!archive) return fail(archive.error());
    std::lock_guard lock(mutex_);
    held_[rid].archive = std::make_shared<update::VerifiedArchive>(std::move(*archive));
    return {};
  }

  Result<void> install(std::uint32_t rid) {
    auto update = held(rid);
    if (!update) return fail(update.error());
    if (!update->archive) return fail("The update has not been downloaded yet");
    auto executable = platform::current_executable();
    if (!executable) return fail("The installer cannot tell where it runs from, so it cannot update itself");
    return update::install_update(*update->archive, config_, *executable);
  }

 private:
  Result<HeldUpdate> held(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto found = held_.find(rid);
    if (found == held_.end()) return fail(fmt::format("No update with rid {} is known: check for updates first", rid));
    return found->second;
  }

  const update::UpdaterConfig config_;
  const AppHandle app_;
  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, HeldUpdate> held_;
};

class Updater final : public Plugin {
 public:
  explicit Updater(update::UpdaterConfig config) : config_(std::move(config)) {}

  std::string_view name() const override { return "updater"; }

  Result<void> init(const AppHandle& app) override {
    state_ = std::make_shared<UpdaterState>(config_, app);
    return {};
  }

  bool handle(std::string_view command, const json& args, Responder respond) override {
    const std::string full = "plugin:updater|" + std::string(command);
    if (command == "check")
      return run(full, [state = state_] { return state->check(); }, dispatch::OnExit::abandon, std::move(respond));
    const bool downloads = command == "download" || command == "download_and_install";
    const bool installs = command == "install" || command == "download_and_install";
    if (!downloads && !installs) return false;

    auto rid = rid_arg(args, full);
    if (!rid) {
      respond(fail(rid.error()));
      return true;
    }
    std::optional<ChannelId> channel;
    if (downloads) {
      auto found = channel_arg(args, full);
      if (!found) {
        respond(fail(found.error()));
        return true;
      }
      channel = *found;
    }
    // Putting the new version in place must not be cut off by the program's end.
    const auto on_exit = installs ? dispatch::OnExit::finish : dispatch::OnExit::abandon;
    return run(
        full,
        [state = state_, rid = *rid, channel, downloads, installs]() -> Answer {
          if (downloads)
            if (auto got = state->download(rid, *channel); !got) return fail(got.error());
          if (installs)
            if (auto put = state->install(rid); !put) return fail(put.error());
          return nullptr;
        },
        on_exit, std::move(respond));
  }

 private:
  // Work runs on the runtime; the responder takes the answer to the page.
  static bool run(const std::string& command, std::function<Answer()> work, dispatch::OnExit on_exit,
                  Responder respond) {
    shell::launcher().run_for_page({logging::targets::updater, fmt::format("Command {}", command), on_exit},
                                   std::move(work), std::move(respond));
    return true;
  }

  static Result<std::uint32_t> rid_arg(const json& args, const std::string& command) {
    auto member = args.is_object() ? args.find("rid") : args.end();
    if (!args.is_object() || member == args.end())
      return fail(fmt::format("invalid args `rid` for command `{}`: command {} missing required key rid", command,
                              command));
    const bool whole = member->is_number_unsigned() || (member->is_number_integer() && member->get<std::int64_t>() >= 0);
    if (!whole || member->get<std::uint64_t>() > UINT32_MAX)
      return fail(fmt::format("invalid args `rid` for command `{}`: {}", command,
                              dispatch::type_mismatch(*member, "u32")));
    return member->get<std::uint32_t>();
  }

  static Result<ChannelId> channel_arg(const json& args, const std::string& command) {
    auto text = dispatch::string_arg(args, command, "onEvent");
    if (!text) return fail(text.error());
    auto id = parse_channel(*text);
    if (!id) return fail(fmt::format("invalid args `onEvent` for command `{}`: not a Channel", command));
    return *id;
  }

  update::UpdaterConfig config_;
  std::shared_ptr<UpdaterState> state_;
};

}  // namespace

std::unique_ptr<shell::Plugin> updater_plugin(update::UpdaterConfig config) {
  return std::make_unique<Updater>(std::move(config));
}

}  // namespace foldmix::app
