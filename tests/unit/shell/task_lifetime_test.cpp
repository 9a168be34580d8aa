// Tasks that outlive the window: what a running task uses stays alive until
// it has answered, work for the main thread runs there or not at all, and
// the program's end waits for installs, uninstalls and self-updates only.

#include "app/updater_plugin.hpp"
#include "commands/command_table.hpp"
#include "logging/targets.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_events.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/runtime.hpp"
#include "support/sandbox_home.hpp"
#include "support/capture_logger.hpp"
#include "support/fake_host.hpp"
#include "support/https_server.hpp"
#include "support/program_version.hpp"
#include "support/temp_dir.hpp"

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace foldmix::shell {
namespace {

using dispatch::Answer;
using dispatch::CommandTable;
using dispatch::Dispatcher;
using dispatch::OnExit;
using dispatch::TaskTracker;
using nlohmann::json;
using namespace std::chrono_literals;

// The longest any wait in these tests may take. A passing run does not come near it, since waits
// end as soon as their condition holds.
constexpr auto kPatience = 30s;

// Holds the tasks that reach it until the test opens it (or the patience
// runs out, so a broken test ends instead of hanging).
class Gate {
 public:
  void open() {
    {
      // The flag changes under the mutex, so a waiter that has just found it false cannot go to
      // sleep after the notification and miss it. A gate is not closed again: tasks that arrive
      // later pass at once.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // Returns in the same way whether the gate was opened or time ran out, so the tests have to
    // notice a timeout through their own checks.
    opened_.wait_for(lock, kPatience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The answer a responder gets, from whichever thread.
class AnswerSlot {
 public:
  dispatch::Responder responder() {
    // The responder shares ownership of the promise, so an answer may arrive after the slot is
    // gone. A promise takes one value; a second answer would throw `std::future_error`.
    return [promise = promise_](Answer answer) { promise->set_value(std::move(answer)); };
  }
  // No value means that nothing answered in time, which is different from an answer holding an
  // error. `get` uses up the future, so a slot can be waited on successfully once.
  std::optional<Answer> wait() {
    if (future_.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  // Must stay in front of `future_`, whose initialiser uses it.
  std::shared_ptr<std::promise<Answer>> promise_ = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future_ = promise_->get_future();
};

// ---------------------------------------------------------------------------
// Tasks own what they use

TEST(TaskLifetime, ACommandTaskOutlivesTheDispatcherThatStartedIt) {
  asio::thread_pool pool(2);
  Gate gate;
  AnswerSlot answer;
  // Long enough to live on the heap, where a freed body would be noticed.
  const std::string reply(200, 'r');
  CommandTable table;
  // `reply` is captured by value, so the text returned after the gate lives inside the handler
  // itself. If the dispatcher took the handler with it, the task would read freed memory here.
  table.add("slow", [&gate, reply](const json&) -> Answer {
    gate.wait();
    return reply;
  });
  auto dispatcher = std::make_unique<Dispatcher>(std::move(table), pool.get_executor());
  ASSERT_TRUE(dispatcher->dispatch("slow", json::object(), answer.responder()));

  dispatcher.reset();  // what the program's end does to the command table
  // Opened only after the dispatcher is gone, so the rest of the handler is certain to run without
  // it.
  gate.open();
  auto got = answer.wait();
  ASSERT_TRUE(got.has_value()) << "the task never answered";
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, reply);
  // The task uses `gate` by reference, and `gate` is destroyed before `pool`, so the threads have
  // to finish first.
  pool.join();
}

// A signature in the shape the manifest asks for (its trusted comment is
// read when an update is offered; it is verified only after a download).
constexpr const char* kSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTaXBzMy9DelJzdytwTkdEcnZnSVErY3Mw"
    "TkVnajgxOXFzcHVKbDdocmVGQ1c0ZkpLTCs2SDhJZHJkTUVKdUJtV0wwK2tNd3dXekFmNDdXaXhaWldMS2QvcHNYY3Q4cndJPQp0cnVzdGVk"
    "IGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwIGZpbGU6dXBkYXRlLnRhci5negpRUmFwRWkzckZOQnJjdmQxYXBiT1orNk1BUUFyc0xv"
    "Ynk0alJ5eVA2MGRaVkdvVmVqNUlHVXdZU3UrYVAvZWtLdk1VQTlBYlk0N2RmeGtGZFgwQnBBUT09Cg==";

// An update endpoint over HTTPS whose manifest and archive wait at gates.
class HeldUpdateServer {
 public:
  HeldUpdateServer() {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Tells the test that a check is under way, before the handler waits at the gate. The
      // exchange lets only the first request set the promise; a later check would otherwise make
      // `set_value` throw.
      if (!asked_.exchange(true)) manifest_asked_.set_value();
      manifest_gate_.wait();
      // 0.0.99 is newer than the 0.0.54 in `settings`, so a check ends with an offer.
      res.set_content(json{{"version", "0.0.99"},
                           {"platforms", {{"linux-x86_64", {{"url", server_.url("/update.tar.gz")},
                                                            {"signature", kSignature}}}}}}
                          .dump(),
                      "application/json");
    });
    server_.server().Get("/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      archive_gate_.wait();
      res.set_content("not really an archive", "application/octet-stream");
    });
    // Both routes are registered before the server starts to accept requests.
    server_.start();
  }
  ~HeldUpdateServer() {
    // Whatever a failed test left waiting.
    manifest_gate_.open();
    // The destructor's body runs before any member is destroyed, so handlers held at a gate are
    // let go before `server_`, the first member to be destroyed, shuts down.
    archive_gate_.open();
  }

  update::UpdaterConfig settings() const {
    // The endpoint's certificate comes from a test authority, so its certificate file has to be
    // passed along for the HTTPS connection to be accepted.
    return {.endpoint = server_.url("/latest.json"),
            .public_key = "not a minisign key",  // the download is refused after it arrived
            .current_version = "0.0.54",
            .target = "linux-x86_64",
            .http = {.extra_ca_file = ca_.cert_file()},
            .temp = dir_.path()};
  }
  // Blocks until the first manifest request has arrived and returns false if none came in time. It
  // only waits on the future without taking its value, so it can be called again.
  bool manifest_asked() { return manifest_asked_future_.wait_for(kPatience) == std::future_status::ready; }

  Gate manifest_gate_;
  Gate archive_gate_;

 private:
  // The order matters: the authority writes into the directory, the certificate is issued by the
  // authority and the server uses the certificate. Destruction goes the other way round, so the
  // server stops before its files disappear.
  testing::TempDir dir_;
  testing::TestCa ca_{dir_.path(), "updates-ca"};
  testing::ServerCert cert_ = ca_.issue("updates", "DNS:localhost,IP:127.0.0.1");
  // Atomic because requests may be handled on different threads.
  std::atomic<bool> asked_{false};
  std::promise<void> manifest_asked_;
  std::future<void> manifest_asked_future_ = manifest_asked_.get_future();
  testing::TestServer server_{cert_};
};

TEST(TaskLifetime, AnUpdateCheckOutlivesItsComponentAndTheHost) {
  HeldUpdateServer server;
  auto host = std::make_shared<testing::FakeHost>();
  std::unique_ptr<ShellComponent> updater = app::updater_plugin(server.settings());
  ASSERT_TRUE(updater->init(AppHandle(host)));
  AnswerSlot answer;
  // True means that the component took the command; the answer follows later from another thread.
  ASSERT_TRUE(updater->handle("check", json::object(), answer.responder()));
  // Without this wait the component could be dropped before the check had sent its request, and
  // the test would not cover a check in progress.
  ASSERT_TRUE(server.manifest_asked());

  // The window closes: the shell drops its components and its host.
  updater.reset();
  // From here on the task has just what it holds itself, and it still has to fetch the manifest
  // and build its answer.
  host.reset();
  server.manifest_gate_.open();

  auto got = answer.wait();
  ASSERT_TRUE(got.has_value()) << "the check never answered";
  ASSERT_TRUE(*got) << got->error();
  // The first offer of a component gets id 1.
  EXPECT_EQ((**got)["rid"], 1);
  EXPECT_EQ((**got)["version"], "0.0.99");
  EXPECT_EQ((**got)["currentVersion"], "0.0.54");
}

// Waits, within the patience, for an Error line of `target` with `message`.
bool logged_error(std::string_view target, const std::string& message) {
  // The line is written by another thread at an unknown moment, so the log is polled. Records
  // looked at in one round are taken out of the capture, so a later search does not see them
  // again.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& record : testing::captured_log().take())
      if (record.level == logging::Level::Error && record.target == target && record.message == message) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(TaskLifetime, AnUpdaterTaskThatThrowsIsLoggedAndTheNextOneStillRuns) {
  // Empties the capture of lines from earlier tests.
  testing::captured_log().take();
  HeldUpdateServer server;
  server.manifest_gate_.open();
  auto host = std::make_shared<testing::FakeHost>();
  std::unique_ptr<ShellComponent> updater = app::updater_plugin(server.settings());
  ASSERT_TRUE(updater->init(AppHandle(host)));

  // The answer cannot be delivered: the task throws after its work is done.
  auto deliveries = std::make_shared<std::atomic<int>>(0);
  // Counts the call before throwing, so the checks below can see a second delivery. The counter is
  // shared because the responder may live longer than this statement.
  ASSERT_TRUE(updater->handle("check", json::object(), [deliveries](Answer) {
    ++*deliveries;
    throw std::runtime_error("the page is gone");
  }));
  // The exception leaves the responder on a worker thread, where it would end the program if
  // nothing caught it. It must turn into a log line with the full command name and the exception's
  // text.
  EXPECT_TRUE(logged_error(logging::targets::updater,
                           "Command plugin:updater|check failed unexpectedly: the page is gone"));
  // The code that handles the exception must not try to report it through the same responder.
  EXPECT_EQ(deliveries->load(), 1) << "an answer is delivered once at most";

  AnswerSlot answer;
  ASSERT_TRUE(updater->handle("check", json::object(), answer.responder()));
  auto got = answer.wait();
  ASSERT_TRUE(got.has_value()) << "the next check never answered";
  ASSERT_TRUE(*got) << got->error();
  // The first offer was stored under id 1 before its delivery failed, so this one gets the next
  // number.
  EXPECT_EQ((**got)["rid"], 2) << "the first check ran to its end";
}

// ---------------------------------------------------------------------------
// The program's end

TEST(Shutdown, WaitsForAnInstallClassCommandButNotForOthers) {
  testing::captured_log().take();
  // A tracker of its own, so tasks from other tests do not show up in the counts.
  TaskTracker tasks;
  // Two threads, so the status command held at its gate does not keep the install from starting.
  asio::thread_pool pool(2);
  Gate install_gate, status_gate;
  CommandTable table;
  table.add("install_plugin", [&](const json&) -> Answer {
    install_gate.wait();
    return "installed";
  }, OnExit::finish);
  // Registered without an exit rule, which makes it a task the program's end may abandon.
  table.add("get_plugin_status", [&](const json&) -> Answer {
    status_gate.wait();
    return "status";
  });
  Dispatcher dispatcher(std::move(table), pool.get_executor(), tasks);
  AnswerSlot installed, status;
  ASSERT_TRUE(dispatcher.dispatch("get_plugin_status", json::object(), status.responder()));
  ASSERT_TRUE(dispatcher.dispatch("install_plugin", json::object(), installed.responder()));

  // Runs on another thread because the call blocks until the install is done, and this thread has
  // to open the gate.
  auto ending = std::async(std::launch::async, [&] { return finish_lasting_tasks(tasks); });
  // The timeout is the wanted result: the end is still waiting while the install is held.
  EXPECT_EQ(ending.wait_for(300ms), std::future_status::timeout) << "the program ended under a running install";
  install_gate.open();
  ASSERT_EQ(ending.wait_for(kPatience), std::future_status::ready);
  // The result counts the tasks that were not waited for. The status command is still at its gate,
  // so it is 1.
  EXPECT_EQ(ending.get(), 1u) << "the status request is left behind, still running";
  auto install_answer = installed.wait();
  ASSERT_TRUE(install_answer && *install_answer);
  EXPECT_EQ(**install_answer, "installed");

  std::vector<std::string> lines;
  for (const auto& record : testing::captured_log().take()) lines.push_back(record.message);
  // Two tasks were running at that point, but the line counts only the one that is waited for.
  EXPECT_THAT(lines, ::testing::Contains("window closed; waiting for 1 running task(s) to finish"));

  status_gate.open();
  // Being left behind does not cancel the task: the test process goes on, so it still answers.
  ASSERT_TRUE(status.wait().has_value());
  pool.join();
  // Checked after the join, when both tasks have ended and must have been signed off under their
  // own rule.
  EXPECT_EQ(tasks.running(OnExit::finish), 0u);
  EXPECT_EQ(tasks.running(OnExit::abandon), 0u);
  EXPECT_EQ(finish_lasting_tasks(tasks), 0u);
}

TEST(Shutdown, OnlyInstallAndUninstallOfTheCommandTableMustFinish) {
  const testing::SandboxHome home;
  // The real command table is built on a sandboxed home. Only its entries are read; no command is
  // run.
  const CommandTable table = commands::default_table(testing::kProgramVersion, {.places = home.places()});
  const std::pair<const char*, OnExit> cases[] = {
      {"install_plugin", OnExit::finish},         {"uninstall_plugin", OnExit::finish},
      {"detect_illustrator", OnExit::abandon},    {"get_plugin_status", OnExit::abandon},
      {"launch_illustrator", OnExit::abandon},    {"clear_cep_cache", OnExit::abandon},
      {"fetch_latest_version", OnExit::abandon},  {"write_log", OnExit::abandon},
      {"collect_diagnostics", OnExit::abandon},
  };
  for (const auto& [name, on_exit] : cases) {
    const auto* entry = table.entry(name);
    // An unknown name gives a null entry, so a renamed command stops the test here instead of
    // being dereferenced below.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->on_exit, on_exit) << name;
  }
}

TEST(Shutdown, WaitsForARunningSelfUpdate) {
  HeldUpdateServer server;
  auto host = std::make_shared<testing::FakeHost>();
  std::unique_ptr<ShellComponent> updater = app::updater_plugin(server.settings());
  ASSERT_TRUE(updater->init(AppHandle(host)));

  // An offer to install: the first check passes the gate at once.
  server.manifest_gate_.open();
  AnswerSlot offered;
  ASSERT_TRUE(updater->handle("check", json::object(), offered.responder()));
  auto offer = offered.wait();
  ASSERT_TRUE(offer && *offer) << (offer ? offer->error() : "no answer");

  // `tasks()` is shared by the whole process, so the count is compared with its value before the
  // call and not with a fixed number.
  const std::size_t finishing_before = tasks().running(OnExit::finish);
  AnswerSlot updated;
  // Uses the id from the offer and a well-formed channel name, so the arguments are accepted and
  // the download starts.
  ASSERT_TRUE(updater->handle("download_and_install",
                              {{"rid", (**offer)["rid"].get<std::uint32_t>()}, {"onEvent", std::string(kChannelPrefix) + "7"}},
                              updated.responder()));
  // The task must be counted by the time `handle` returns. If it signed on later, from its own
  // thread, a program ending right now could miss it.
  EXPECT_EQ(tasks().running(OnExit::finish), finishing_before + 1);

  auto ending = std::async(std::launch::async, [] { return finish_lasting_tasks(tasks()); });
  EXPECT_EQ(ending.wait_for(300ms), std::future_status::timeout) << "the program ended under a self-update";
  server.archive_gate_.open();
  ASSERT_EQ(ending.wait_for(kPatience), std::future_status::ready);
  auto result = updated.wait();
  ASSERT_TRUE(result.has_value());
  // The update ends in an error, and the program's end was released all the same: it waits for the
  // task to end, not for it to succeed.
  EXPECT_FALSE(*result) << "the test archive cannot pass the signature check";
}

// ---------------------------------------------------------------------------
// The main thread's queue

// A stand-in for the event loop: wakes are counted, and the test's thread,
// which made the queue, runs what is pending.
class Loop {
 public:
  // The callback points back into this Loop and may be called from a worker, hence the lock. The
  // loop must therefore outlive the posts made to its queue.
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>([this](const std::shared_ptr<MainQueue>&) {
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    woken_.notify_all();
  });

  // Waits until the queue has asked for `count` wakes in all.
  bool woken(int count) {
    std::unique_lock lock(mutex_);
    // The count is a running total that is not reset, so a test waiting for a second batch asks
    // for 2.
    return woken_.wait_for(lock, kPatience, [&] { return wakes_ >= count; });
  }
  bool run_after_wakes(int count) {
    if (!woken(count)) return false;
    // Has to be called on the thread that made the loop, which the queue treats as the main
    // thread.
    queue->run_pending();
    return true;
  }
  int wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
};

TEST(MainThreadQueue, JobsFromAWorkerRunOnTheMainThreadInOrder) {
  Loop loop;
  std::vector<std::pair<int, std::thread::id>> ran;
  std::thread([&] {
    // The join right after this means that all three jobs are queued before the test looks, so
    // `ran` needs no lock.
    for (int i = 0; i < 3; ++i) loop.queue->post([&ran, i] { ran.emplace_back(i, std::this_thread::get_id()); });
  }).join();
  EXPECT_TRUE(ran.empty()) << "a job ran on the worker";
  ASSERT_TRUE(loop.run_after_wakes(1));
  // Three posts give a single wake: the later ones join a batch for which the loop was already
  // woken.
  EXPECT_EQ(loop.wakes(), 1) << "one wake for the batch";
  const auto main_thread = std::this_thread::get_id();
  EXPECT_THAT(ran, ::testing::ElementsAre(std::pair(0, main_thread), std::pair(1, main_thread),
                                          std::pair(2, main_thread)));

  // On the main thread itself a job runs at once.
  bool at_once = false;
  loop.queue->post([&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

TEST(MainThreadQueue, AfterTheLoopEndsJobsAreDroppedAndWhatTheyHeldIsReleased) {
  Loop loop;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // `held` is moved into the worker and from there into the job, so the queued job owns the last
  // reference and `watch` shows when the job is destroyed. `mutable` is needed to move out of the
  // capture.
  std::thread([&, held = std::move(held)]() mutable {
    loop.queue->post([&ran, held = std::move(held)] { ran = true; });
  }).join();

  loop.queue->close();
  // Closing must destroy the waiting jobs at once, without running them and without waiting for
  // the queue itself to go.
  EXPECT_TRUE(watch.expired()) << "a dropped job still holds its state";
  loop.queue->run_pending();
  // A post after the close is dropped as well and does not wait for a later run.
  std::thread([&] { loop.queue->post([&] { ran = true; }); }).join();
  loop.queue->post([&] { ran = true; });  // on the main thread too
  loop.queue->run_pending();
  EXPECT_FALSE(ran);
}

// A window system whose main-thread work goes through a queue, as the real
// one's does. Dialogs are shown (and answered with `confirm`) when the loop
// runs the job.
class QueuedHost final : public Host {
 public:
  explicit QueuedHost(std::shared_ptr<MainQueue> main) : main_(std::move(main)) {}
  Result<void> open_uri(const std::string&) override { return {}; }
  void exit(int) override {}
  Result<void> restart() override { return {}; }
  void emit(ChannelId, nlohmann::json) override {}
  // The one call that matters here: it takes work to the queue. The others do nothing or answer
  // straight away.
  void run_on_main(std::function<void()> task) override { main_->post(std::move(task)); }
  Result<void> set_menu(const MenuBar&) override { return {}; }
  void show_message(MessageDialog, std::function<void(bool)> done) override { done(true); }
  void choose_files(FileDialog, std::function<void(ChosenFiles)> done) override { done(std::nullopt); }

 private:
  std::shared_ptr<MainQueue> main_;
};

TEST(MainThreadQueue, AWorkerWaitingForADialogIsToldWhenTheLoopEndsFirst) {
  // The same request is run twice, once with the job carried out and once with the queue closed
  // while the job is still waiting.
  for (const bool loop_ends_first : {false, true}) {
    SCOPED_TRACE(loop_ends_first ? "loop ends first" : "dialog shown");
    Loop loop;
    AppHandle app(std::make_shared<QueuedHost>(loop.queue));
    auto confirmed = std::async(std::launch::async, [app] {
      return show_message_and_wait(app, MessageDialog{.title = "Clear CEP Cache", .text = "Done"});
    });
    // Makes sure that the dialog's job is in the queue before it is run or dropped; otherwise the
    // second case would only test a post to a closed queue.
    ASSERT_TRUE(loop.woken(1)) << "the dialog was never asked for";
    if (loop_ends_first) {
      // Drops the job together with the callback that would have answered it. The worker must
      // notice this and stop waiting.
      loop.queue->close();
    } else {
      loop.queue->run_pending();
    }
    ASSERT_EQ(confirmed.wait_for(kPatience), std::future_status::ready) << "the worker hangs";
    // The host confirms each dialog it shows, so true means shown; a dialog that was dropped has
    // to count as not confirmed.
    EXPECT_EQ(confirmed.get(), !loop_ends_first);
  }
}

// ---------------------------------------------------------------------------
// Channel events to the page

TEST(ChannelEvents, AWorkersEventIsDeliveredOnTheMainThreadWhileTheViewExists) {
  Loop loop;
  PageEvents events(loop.queue);
  std::vector<std::pair<std::string, std::thread::id>> delivered;
  // Stands for the page's view: it receives the finished script and notes the thread it was called
  // on.
  events.attach([&](const std::string& script) { delivered.emplace_back(script, std::this_thread::get_id()); });

  const json progress = {{"event", "Progress"}, {"data", {{"chunkLength", 512}}}};
  std::thread([&] { events.emit(7, progress); }).join();
  // The worker's `emit` has only queued the event; the view may be touched on the main thread
  // alone.
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(loop.run_after_wakes(1));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, channel_delivery_script(7, progress));
  EXPECT_EQ(delivered[0].second, std::this_thread::get_id());
}

TEST(ChannelEvents, EventsThatFindNoViewAreDropped) {
  Loop loop;
  PageEvents events(loop.queue);
  int delivered = 0;
  const json finished = {{"event", "Finished"}, {"data", nullptr}};

  // Sent before the window closes, due after it closed.
  events.attach([&](const std::string&) { ++delivered; });
  std::thread([&] { events.emit(3, finished); }).join();
  // The view goes away while the event is still queued. Whether there is a view has to be decided
  // when the job runs, not when the event was sent.
  events.detach();
  // The job does run, but finds no view and leaves the counter alone.
  ASSERT_TRUE(loop.run_after_wakes(1));
  // Sent after it closed.
  std::thread([&] { events.emit(3, finished); }).join();
  // The first batch has been run, so this event asks for a wake of its own, the second in all.
  ASSERT_TRUE(loop.run_after_wakes(2));
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace foldmix::shell
