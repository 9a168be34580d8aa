// The install's progress as events for the page: what install_plugin's
// `onProgress` argument gives, and how often download events go out.

#include "app/install_events.hpp"
#include "commands/catalogue.hpp"
#include "support/fake_host.hpp"

#include <gtest/gtest.h>

namespace foldmix::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json downloading(std::uint64_t received, std::optional<std::uint64_t> total) {
  return {{"event", "Downloading"}, {"data", {{"received", received}, {"total", total ? json(*total) : json(nullptr)}}}};
}
const json kUnpacking = {{"event", "Unpacking"}, {"data", nullptr}};

class InstallEventsTest : public ::testing::Test {
 protected:
  // The observers of one install on channel 7, on a clock the test moves.
  installer::InstallProgress observers() {
    return install_events(shell::AppHandle(host_), 7, [this] { return now_; });
  }
  std::vector<json> sent() const {
    std::vector<json> out;
    for (const auto& [channel, message] : host_->emitted) {
      EXPECT_EQ(channel, 7u);
      out.push_back(message);
    }
    return out;
  }

  std::shared_ptr<testing::FakeHost> host_ = std::make_shared<testing::FakeHost>();
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(InstallEventsTest, SendsAtMostOneDownloadEventPerIntervalAndAlwaysTheLast) {
  auto progress = observers();
  progress.download({.received = 100, .total = 1000});  // the first goes at once
  now_ += 40ms;
  progress.download({.received = 200, .total = 1000});  // too soon: held
  now_ += 40ms;
  progress.download({.received = 300, .total = 1000});  // replaces the held one
  now_ += 20ms;
  progress.download({.received = 400, .total = 1000});  // an interval after the first
  now_ += 10ms;
  progress.download({.received = 1000, .total = 1000});  // the last byte goes at once
  progress.unpacking();
  EXPECT_EQ(sent(), (std::vector<json>{downloading(100, 1000), downloading(400, 1000), downloading(1000, 1000),
                                       kUnpacking}));
}

TEST_F(InstallEventsTest, WithoutAnAnnouncedSizeTheHeldEventGoesBeforeTheUnpacking) {
  auto progress = observers();
  progress.download({.received = 10});
  now_ += 1ms;
  progress.download({.received = 20});
  now_ += 1ms;
  progress.download({.received = 30});
  progress.unpacking();
  EXPECT_EQ(sent(), (std::vector<json>{downloading(10, std::nullopt), downloading(30, std::nullopt), kUnpacking}));
}

TEST(InstallEventsFor, ReadsTheChannelFromTheArguments) {
  auto host = std::make_shared<testing::FakeHost>();
  auto app_slot = std::make_shared<AppHandleSlot>();
  const auto events_on = install_events_for(app_slot);
  // install_plugin's arguments as the catalogue decodes them, observed as
  // its body observes them.
  const commands::Row& install = *commands::catalogue().find("install_plugin");
  const auto progress_from_args = [&](const json& args) -> Result<installer::InstallProgress> {
    auto decoded = commands::decode_arguments(install.name, install.args, args);
    if (!decoded) return fail(decoded.error());
    const auto channel = decoded->channel("onProgress");
    return channel ? events_on(*channel) : installer::InstallProgress{};
  };

  // Before the shell has started, and without the argument, nothing observes.
  auto progress = progress_from_args(json{{"onProgress", "__FOLDMIX_CHANNEL__:3"}});
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_FALSE(progress->download || progress->unpacking);
  app_slot->connect(shell::AppHandle(host));
  for (const json& args : {json::object(), json{{"onProgress", nullptr}}, json()}) {
    progress = progress_from_args(args);
    ASSERT_TRUE(progress) << progress.error();
    EXPECT_FALSE(progress->download || progress->unpacking) << args.dump();
  }

  progress = progress_from_args(json{{"onProgress", "__FOLDMIX_CHANNEL__:3"}});
  ASSERT_TRUE(progress) << progress.error();
  progress->unpacking();
  ASSERT_EQ(host->emitted.size(), 1u);
  EXPECT_EQ(host->emitted[0].first, 3u);
  EXPECT_EQ(host->emitted[0].second, kUnpacking);

  const std::vector<std::pair<json, std::string>> refused{
      {json{{"onProgress", 3}}, "invalid args `onProgress` for command `install_plugin`: invalid type: integer `3`, expected a string"},
      {json{{"onProgress", "channel 3"}}, "invalid args `onProgress` for command `install_plugin`: not a Channel"},
      {json{{"onProgress", "__FOLDMIX_CHANNEL__:-1"}}, "invalid args `onProgress` for command `install_plugin`: not a Channel"},
  };
  for (const auto& [args, error] : refused) {
    progress = progress_from_args(args);
    ASSERT_FALSE(progress) << args.dump();
    EXPECT_EQ(progress.error(), error);
  }
}

}  // namespace
}  // namespace foldmix::app
