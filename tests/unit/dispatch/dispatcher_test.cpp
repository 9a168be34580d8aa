// The command dispatcher: known and unknown names, argument failures, one
// task per call on the worker pool, bodies that throw, and write_log's
// record.

#include "commands/command_table.hpp"
#include "logging/targets.hpp"
#include "support/capture_logger.hpp"
#include "support/fake_tools.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <latch>
#include <thread>

namespace foldmix::commands {
using namespace foldmix::dispatch;
namespace {

using nlohmann::json;
using ::testing::IsEmpty;

// Sends commands through a dispatcher backed by a four-thread pool and checks both the answer
// handed to the callback and the records in the captured log. Most tests go through call(), which
// turns the callback into a blocking wait. Those that watch the callback, the thread or the
// overlap of calls use dispatch() directly. The captured log is shared by all tests, and take()
// empties it as it reads, so each check sees only what was logged since the previous take().
class DispatcherTest : public ::testing::Test {
 protected:
  // Drops records left by an earlier test; the exact counts below depend on an empty start.
  void SetUp() override { testing::captured_log().take(); }

  // Calls a command and waits for its answer; nullopt when it is unknown.
  std::optional<Answer> call(const Dispatcher& dispatcher, const std::string& name, json args) {
    // Shared with the callback, so an answer arriving after the wait has timed out still finds a
    // live promise.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    if (!dispatcher.dispatch(name, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); }))
      return std::nullopt;
    // The limit turns a lost answer into a test failure instead of a hang. The caller then gets
    // nullopt, as for an unknown name, and the recorded failure tells the two apart.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return std::nullopt;
    }
    return future.get();
  }

  std::optional<Answer> call(const std::string& name, json args) { return call(dispatcher_, name, std::move(args)); }

  // Declaration order matters: dispatcher_ is built from home_, tools_ and pool_. In reverse, the
  // pool is destroyed, and its threads joined, before tools_ and home_ go away.
  testing::SandboxHome home_;
  testing::FakeTools tools_;
  asio::thread_pool pool_{4};
  Dispatcher dispatcher_{default_table(testing::kProgramVersion, {.places = home_.places_with_tools({tools_.dir()})}),
                         pool_.get_executor()};
};

TEST_F(DispatcherTest, UnknownNameIsNotHandledAndNeverAnswered) {
  bool answered = false;
  EXPECT_FALSE(dispatcher_.dispatch("install", json::object(), [&](Answer) { answered = true; }));
  // Waits for all queued work and ends the pool's threads, so a callback that had been queued
  // would have run before the flag is read. No later dispatch on this pool could be answered.
  pool_.wait();
  EXPECT_FALSE(answered);
}

TEST_F(DispatcherTest, WriteLogWritesThePageLineAndAnswersNull) {
  // The unused key "extra" is accepted and leaves no trace in the record.
  auto answer = call("write_log", {{"level", "warn"}, {"message", "State: INSTALLED"}, {"extra", 1}});
  ASSERT_TRUE(answer && *answer);
  // The first star opens the optional (the name was known), the second the result (the call
  // succeeded); the value is JSON null.
  EXPECT_EQ(**answer, nullptr);
  auto records = testing::captured_log().take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warn);
  EXPECT_EQ(records[0].target, logging::targets::commands);
  EXPECT_EQ(records[0].message, "[frontend] State: INSTALLED");
}

TEST_F(DispatcherTest, ArgumentFailuresAreRejectedBeforeAnythingIsLogged) {
  // The error is compared as a whole. With both arguments wrong (5 and 7), only `level` is
  // reported, because it is checked before `message`.
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `level` for command `write_log`: command write_log missing required key level"},
      {{{"level", "info"}},
       "invalid args `message` for command `write_log`: command write_log missing required key message"},
      {{{"level", 5}, {"message", "m"}},
       "invalid args `level` for command `write_log`: invalid type: integer `5`, expected a string"},
      {{{"level", 5}, {"message", 7}},
       "invalid args `level` for command `write_log`: invalid type: integer `5`, expected a string"},
      {{{"level", true}, {"message", "m"}},
       "invalid args `level` for command `write_log`: invalid type: boolean `true`, expected a string"},
      {{{"level", nullptr}, {"message", "m"}},
       "invalid args `level` for command `write_log`: invalid type: null, expected a string"},
      {{{"level", -1.5}, {"message", "m"}},
       "invalid args `level` for command `write_log`: invalid type: floating point `-1.5`, expected a string"},
      {{{"level", "info"}, {"message", json::array()}},
       "invalid args `message` for command `write_log`: invalid type: sequence, expected a string"},
      {{{"level", "info"}, {"message", json::object()}},
       "invalid args `message` for command `write_log`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call("write_log", c.args);
    // A rejected call still counts as handled: the name is known, and the error comes through the
    // callback.
    ASSERT_TRUE(answer) << c.args.dump();
    ASSERT_FALSE(*answer) << c.args.dump();
    EXPECT_EQ(answer->error(), c.error);
  }
  // Nothing empties the log inside the loop, so this one check covers every case.
  EXPECT_THAT(testing::captured_log().take(), IsEmpty());
}

TEST_F(DispatcherTest, BodiesRunOnTheWorkerPoolNotTheCaller) {
  CommandTable table;
  std::promise<std::thread::id> ran_on;
  // Holds the body back until the test lets it go. If dispatch ran the body on the calling thread,
  // it would block here for good, since release is set only after dispatch returns.
  std::promise<void> release;
  auto released = release.get_future().share();
  table.add("slow", [&](const json&) -> Answer {
    ran_on.set_value(std::this_thread::get_id());
    released.wait();
    return "done";
  });
  Dispatcher dispatcher(std::move(table), pool_.get_executor());
  std::promise<Answer> answer;
  // dispatch returns while the body is still blocked.
  ASSERT_TRUE(dispatcher.dispatch("slow", json::object(), [&](Answer a) { answer.set_value(std::move(a)); }));
  // Blocks until the body has started, then compares its thread with the test's own.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  release.set_value();
  EXPECT_EQ(*answer.get_future().get(), "done");
}

TEST_F(DispatcherTest, FailureTextPassesUnchangedAndThrowingBodiesStillAnswer) {
  CommandTable table;
  table.add("fails", [](const json&) -> Answer { return fail("Failed to remove plugin: Permission denied"); });
  table.add("throws", [](const json&) -> Answer { throw std::runtime_error("library exploded"); });
  Dispatcher dispatcher(std::move(table), pool_.get_executor());
  auto failed = call(dispatcher, "fails", json::object());
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error(), "Failed to remove plugin: Permission denied");
  auto thrown = call(dispatcher, "throws", json::object());
  ASSERT_TRUE(thrown && !*thrown);
  EXPECT_EQ(thrown->error(), "library exploded");
}

TEST_F(DispatcherTest, AThrowingBodyIsLoggedUnderCommandsAndTheNextCallStillRuns) {
  struct Case {
    // A plain callable, so that a case can throw something not derived from std::exception. The 7
    // has no what() text, hence the fixed fallback answer.
    std::function<void()> throws;
    std::string answer;
  };
  const Case cases[] = {
      {[] { throw std::out_of_range("map::at"); }, "map::at"},
      {[] { throw 7; }, "Unknown internal error"},
  };
  for (const auto& c : cases) {
    CommandTable table;
    table.add("throws", [&c](const json&) -> Answer {
      c.throws();
      return nullptr;
    });
    Dispatcher dispatcher(std::move(table), pool_.get_executor());
    auto thrown = call(dispatcher, "throws", json::object());
    ASSERT_TRUE(thrown && !*thrown) << c.answer;
    EXPECT_EQ(thrown->error(), c.answer);
    // Read as soon as the answer is in, so the error must be logged before the callback is called.
    auto records = testing::captured_log().take();
    ASSERT_EQ(records.size(), 1u) << c.answer;
    EXPECT_EQ(records[0].level, logging::Level::Error);
    EXPECT_EQ(records[0].target, logging::targets::commands);
    EXPECT_EQ(records[0].message, "Command throws failed unexpectedly: " + c.answer);

    // The same pool still runs the next command.
    auto next = call("write_log", {{"level", "info"}, {"message", "after"}});
    // This call uses the fixture's dispatcher, which shares only the pool with the local one.
    ASSERT_TRUE(next && *next);
    // Also empties the log, so the next case again starts from zero records.
    EXPECT_THAT(testing::captured_log().take(), ::testing::SizeIs(1));
  }
}

TEST_F(DispatcherTest, ConcurrentCallsAreAllAnswered) {
  constexpr int kCallers = 8;
  constexpr int kCallsEach = 50;
  std::atomic<int> ok{0};
  std::atomic<int> rejected{0};
  std::vector<std::thread> callers;
  // Counts answers, not dispatches: 8 * 50 = 400.
  std::latch done(kCallers * kCallsEach);
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        // i = 0, 5, ... 45 gives 10 bad calls out of 50 per thread, so 80 are rejected and 320
        // succeed.
        json args = (i % 5 == 0) ? json{{"level", 1}} : json{{"level", "info"}, {"message", fmt::format("{}-{}", t, i)}};
        dispatcher_.dispatch("write_log", std::move(args), [&](Answer a) {
          (a ? ok : rejected)++;
          // Comes after the increment, so both totals are final once the latch opens.
          done.count_down();
        });
      }
    });
  }
  // Joining only proves that every call was dispatched; the latch then waits for the answers.
  for (auto& caller : callers) caller.join();
  done.wait();
  EXPECT_EQ(ok.load(), kCallers * kCallsEach * 4 / 5);
  EXPECT_EQ(rejected.load(), kCallers * kCallsEach / 5);
  // One record for each success and none for a rejection.
  EXPECT_EQ(testing::captured_log().take().size(), static_cast<size_t>(ok.load()));
}

// Empties the whole log but returns only messages logged under the commands target; records of
// other targets are dropped.
std::vector<std::string> command_lines() {
  std::vector<std::string> out;
  for (auto& r : testing::captured_log().take())
    if (r.target == logging::targets::commands) out.push_back(r.message);
  return out;
}

TEST_F(DispatcherTest, CommandsLogTheirEntryLineAndAnswerInRecordShape) {
  // Must precede the launch, whose arguments are read back from this fake.
  tools_.add("open");

  auto status = call("get_plugin_status", json::object());
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->dump(), R"({"installed":false,"version":null})");

  auto cleared = call("clear_cep_cache", json::object());
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_EQ(**cleared, "CEP cache directory does not exist. Nothing to clear.");

  auto launched = call("launch_illustrator", {{"path", "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app"}});
  ASSERT_TRUE(launched && *launched);
  EXPECT_EQ(**launched, nullptr);
  // The path stays one argument despite its spaces.
  EXPECT_THAT(tools_.calls("open"),
              ::testing::ElementsAre(std::vector<std::string>{"-a", "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app"}));

  // The order is fixed because each call() waits for its answer before the next begins.
  EXPECT_THAT(command_lines(),
              ::testing::ElementsAre("Command: get_plugin_status", "Command: clear_cep_cache",
                                     "Command: launch_illustrator path=/Applications/Adobe Illustrator 2025/Adobe Illustrator.app"));
}

TEST_F(DispatcherTest, LaunchWithoutPathIsRejectedBeforeItsEntryLine) {
  auto answer = call("launch_illustrator", json::object());
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "invalid args `path` for command `launch_illustrator`: command launch_illustrator missing required key path");
  // The required key is checked before the command logs its entry line.
  EXPECT_THAT(command_lines(), IsEmpty());
}

}  // namespace
}  // namespace foldmix::commands
