/*
 * Turns an install's progress into JSON events on a page channel. install_events wraps one
 * ThrottledEvents in two observers, one for download pieces and one for the unpacking step.
 * AppHandleSlot carries the application handle from the setup hook to the command tasks, under a
 * mutex because they run on different threads.
 */
#include "app/install_events.hpp"

namespace foldmix::app {
namespace {

using nlohmann::json;

json event(const char* name, json data) { return json{{"event", name}, {"data", std::move(data)}}; }

json downloading(const platform::DownloadProgress& progress) {
  return event("Downloading", {{"received", progress.received},
                               {"total", progress.total ? json(*progress.total) : json(nullptr)}});
}

// With an unknown total no piece counts as the last, so the end of such a download may be held
// until unpacking() sends it.
bool is_last_piece(const platform::DownloadProgress& progress) {
  return progress.total && progress.received >= *progress.total;
}

// Sends download events no closer together than kEventInterval. One that
// comes too soon is held; a later one replaces it, and the unpacking step
// sends it first, so the page always sees where the download ended.
class ThrottledEvents {
 public:
  ThrottledEvents(shell::AppHandle app, shell::ChannelId channel, Clock now)
      : app_(std::move(app)), channel_(channel), now_(std::move(now)) {}

  void download(const platform::DownloadProgress& progress) {
    const auto now = now_();
    // With a 100 ms interval, pieces at 0, 40 and 120 ms give two events: the first is sent, the
    // second held, and the third sent in its place. The last piece skips the wait.
    if (!is_last_piece(progress) && last_sent_ && now - *last_sent_ < kEventInterval) {
      held_ = downloading(progress);
      return;
    }
    held_.reset();
    last_sent_ = now;
    app_.emit(channel_, downloading(progress));
  }

  void unpacking() {
    // The exchange empties the slot as it sends, so a held event goes out once, ahead of
    // "Unpacking".
    if (held_) app_.emit(channel_, *std::exchange(held_, std::nullopt));
    app_.emit(channel_, event("Unpacking", nullptr));
  }

 private:
  shell::AppHandle app_;
  shell::ChannelId channel_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  std::optional<json> held_;
};

}  // namespace

void AppHandleSlot::connect(shell::AppHandle app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

std::optional<shell::AppHandle> AppHandleSlot::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

installer::InstallProgress install_events(shell::AppHandle app, shell::ChannelId channel, Clock now) {
  // Shared, because both observers, and any copies of them, must work on the same held event and
  // last send time.
  auto events = std::make_shared<ThrottledEvents>(std::move(app), channel, std::move(now));
  return installer::InstallProgress{
      .download = [events](const platform::DownloadProgress& progress) { events->download(progress); },
      .unpacking = [events] { events->unpacking(); },
  };
}

std::function<installer::InstallProgress(dispatch::Channel)> install_events_for(
    std::shared_ptr<const AppHandleSlot> app_slot) {
  return [app_slot = std::move(app_slot)](dispatch::Channel channel) {
    // Looked up when an install begins, not when this function is made, which happens before the
    // shell has started.
    const auto app = app_slot->app();
    if (!app) return installer::InstallProgress{};
    return install_events(*app, channel.id);
  };
}

std::function<void(dispatch::Channel, nlohmann::json)> page_emitter(std::shared_ptr<const AppHandleSlot> app_slot) {
  return [app_slot = std::move(app_slot)](dispatch::Channel channel, nlohmann::json message) {
    if (const auto app = app_slot->app()) app->emit(channel.id, std::move(message));
  };
}

}  // namespace foldmix::app
