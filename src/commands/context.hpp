#pragma once

// What an operation's body needs from the surface that runs it: made once by
// each program's entry point and handed to every body. Nothing below the
// entry points reads the environment for these.

#include "common/build_settings.hpp"
#include "commands/user_folders.hpp"
#include "common/result.hpp"
#include "dispatch/channel.hpp"
#include "installer/install.hpp"
#include "installer/places.hpp"
#include "platform/home.hpp"
#include "platform/http.hpp"
#include "update/self_update.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::commands {

class HeldUpdates;
struct Context;

// The page Channels told when the installed extension changes, so a page
// that shows it reads its status again. Any thread.
class ExtensionWatchers {
 public:
  void add(dispatch::Channel channel);
  // Sends {"event": "ExtensionChanged", "data": null} to every Channel.
  void changed(const Context& context) const;

 private:
  mutable std::mutex mutex_;
  std::vector<dispatch::Channel> channels_;
};

struct Context {
  // The user's places, or why there are none ("Could not determine home
  // directory").
  Result<installer::Places> places = fail(std::string(platform::kNoHomeDirectory));
  // Where the diagnostic archive goes; none when the user has no Desktop.
  std::optional<platform::DesktopFolder> desktop;
  // This program's version (the log, the diagnostic report, the self-update).
  std::string version;
  // Where the Illustrator applications are looked for.
  std::filesystem::path applications = build::kApplicationsDir;
  platform::HttpOptions http;
  // What observes an install the page gave no Channel for (the tool's
  // progress line); nothing by default.
  installer::InstallProgress install_progress;
  // The observers that send an install's steps to a page Channel; unset
  // where there is no page.
  std::function<installer::InstallProgress(dispatch::Channel)> install_events;
  // Sends one message to a page Channel; unset where there is no page.
  std::function<void(dispatch::Channel, nlohmann::json)> emit;
  // The self-update's settings and the offers the page holds a rid for.
  update::UpdaterConfig updater;
  std::shared_ptr<HeldUpdates> updates;
  // Told after every operation that changed the extension; none where no
  // page watches.
  std::shared_ptr<ExtensionWatchers> watchers;
};

// The context of a program in `version` for the user whose folders are
// `folders`; the self-update's offers start empty, and it asks for
// administrator rights with the user's tools.
Context make_context(std::string version, UserFolders folders);

}  // namespace foldmix::commands
