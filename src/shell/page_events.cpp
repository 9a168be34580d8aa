#include "shell/page_events.hpp"

#include "shell/bridge.hpp"

#include <utility>

namespace foldmix::shell {

PageEvents::PageEvents(std::shared_ptr<MainQueue> main) : main_(std::move(main)) {}

void PageEvents::attach(RunScript run) { view_->run = std::move(run); }

void PageEvents::detach() { view_->run = nullptr; }

void PageEvents::emit(ChannelId channel, const nlohmann::json& message) const {
  // The view is looked at when the job runs, not now: it may close between
  // the two.
  main_->post([view = view_, script = channel_delivery_script(channel, message)] {
    if (view->run) view->run(script);
  });
}

}  // namespace foldmix::shell
