// The launcher of background work: work on the runtime answers the page,
// work on a thread of its own reports its failure, and whatever either
// throws is logged at Error and answered, while the next task still runs.

#include "dispatch/launcher.hpp"
#include "support/capture_logger.hpp"

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace foldmix::dispatch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Upper limit for every wait in these tests. It is reached only when something hangs, so its
// length costs a passing run nothing.
constexpr auto kPatience = 30s;
constexpr std::string_view kTarget = "foldmix_plugin_installer::launcher_test";

// The Error lines the launcher logged under the test's target.
std::vector<std::string> errors_logged() {
  // Calls take(), which hands over the captured records and leaves none behind. That is why a test
  // looping over cases sees just the lines of the current case, and why a second call right after
  // the first finds nothing old.
  std::vector<std::string> lines;
  for (const auto& record : testing::captured_log().take())
    if (record.target == kTarget && record.level == logging::Level::Error) lines.push_back(record.message);
  return lines;
}

// Waits, within the patience, until no task that must finish is running.
bool settled(const TaskTracker& tasks) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Only tasks registered as OnExit::finish are counted, which is how job_ below is marked. The
  // deadline turns a task that hangs into a false result instead of a test that hangs.
  while (tasks.running(OnExit::finish) > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LauncherTest : public ::testing::Test {
 protected:
  // Discards whatever earlier tests logged, so that errors_logged() starts from nothing.
  void SetUp() override { testing::captured_log().take(); }

  // Runs `work` for the page and waits for its answer.
  std::optional<Answer> answer_of(std::function<Answer()> work) {
    // A std::promise cannot be copied, but a callable kept in a std::function must be, so the
    // responder holds the promise through a shared_ptr. The shared ownership also lets an answer
    // that comes after the timeout land in a living promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    launcher_.run_for_page(job_, std::move(work), [promise](Answer a) { promise->set_value(std::move(a)); });
    if (future.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  asio::thread_pool pool_{2};
  TaskTracker tasks_;
  // Built from the pool's executor and the tracker, so both have to be declared before it: members
  // are initialised in the order of declaration.
  Launcher launcher_{pool_.get_executor(), tasks_};
  const Job job_{kTarget, "Command sample", OnExit::finish};
};

// Covers the four ways work can end. A returned failure is an ordinary answer and logs nothing,
// while a throw is answered as a failure and also logged under the job's name. A thrown value that
// is no std::exception carries no text, so it becomes "Unknown internal error".
TEST_F(LauncherTest, PageWorkIsAnsweredWhetherItReturnsFailsOrThrows) {
  struct Case {
    const char* label;
    std::function<Answer()> work;
    Answer answer;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"returns", [] { return Answer("done"); }, Answer("done"), {}},
      {"fails", [] { return Answer(fail("No space left on device")); }, fail("No space left on device"), {}},
      {"throws a std::exception",
       []() -> Answer { throw std::runtime_error("library exploded"); },
       fail("library exploded"),
       {"Command sample failed unexpectedly: library exploded"}},
      {"throws something else",
       []() -> Answer { throw 42; },
       fail("Unknown internal error"),
       {"Command sample failed unexpectedly: Unknown internal error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = answer_of(c.work);
    ASSERT_TRUE(answer.has_value()) << "never answered";
    EXPECT_EQ(*answer, c.answer);
    // The log is read as soon as the answer is in, without waiting for settled(), so this also
    // requires the launcher to log before it answers.
    EXPECT_EQ(errors_logged(), c.logged);
  }
  // The pool survived the throwing tasks.
  auto next = answer_of([] { return Answer("still running"); });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, Answer("still running"));
}

// The work blocks on `released`, so it cannot end before the count is checked. The count is 1
// right after the call, which means the ticket is taken before run_for_page returns and not when a
// pool thread picks the task up.
TEST_F(LauncherTest, ATaskHoldsItsTicketUntilItHasAnsweredEvenWhenItThrows) {
  std::promise<void> release;
  // A shared_future can be copied, so the work lambda that captures it stays copyable.
  auto released = release.get_future().share();
  auto answered = std::make_shared<std::promise<Answer>>();
  launcher_.run_for_page(
      job_,
      [released]() -> Answer {
        released.wait();
        throw std::runtime_error("late failure");
      },
      [answered](Answer a) { answered->set_value(std::move(a)); });
  EXPECT_EQ(tasks_.running(OnExit::finish), 1u);
  release.set_value();
  auto answer = answered->get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), Answer(fail("late failure")));
  // The ticket may be given back a moment after the answer arrives, so the count is polled rather
  // than read once.
  EXPECT_TRUE(settled(tasks_));
  EXPECT_EQ(tasks_.running(OnExit::finish), 0u);
}

// Here no promise can tell when the task is over, because the responder itself throws. The test
// waits for the ticket instead, so the error has to be in the log before the ticket is released.
TEST_F(LauncherTest, AResponderThatThrowsIsLoggedAndTheNextTaskStillAnswers) {
  launcher_.run_for_page(job_, [] { return Answer("lost"); },
                         [](Answer) { throw std::logic_error("the page is gone"); });
  ASSERT_TRUE(settled(tasks_));
  EXPECT_THAT(errors_logged(), ElementsAre("Command sample failed unexpectedly: the page is gone"));

  auto next = answer_of([] { return Answer("answered"); });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, Answer("answered"));
}

// What a worker on its own thread did: the failure it reported, and where.
struct WorkerOutcome {
  std::optional<std::string> failure;
  std::thread::id thread;
};

TEST_F(LauncherTest, AWorkerOnItsOwnThreadReportsWhatItThrew) {
  struct Case {
    const char* label;
    std::function<void()> work;
    std::optional<std::string> failure;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"throws a std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire",
       {"Command sample failed unexpectedly: disk on fire"}},
      {"throws something else", [] { throw "text"; }, "Unknown internal error",
       {"Command sample failed unexpectedly: Unknown internal error"}},
      {"ends well", [] {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto outcome = std::make_shared<std::promise<WorkerOutcome>>();
    launcher_.run_on_own_thread(
        job_,
        [outcome, work = c.work] {
          // If the work throws, the next line is not reached and the failure callback sets the
          // promise instead. The promise is thus set once on either path; a second set_value would
          // throw.
          work();
          outcome->set_value({std::nullopt, std::this_thread::get_id()});
        },
        [outcome](const std::string& what) { outcome->set_value({what, std::this_thread::get_id()}); });
    auto reported = outcome->get_future();
    ASSERT_EQ(reported.wait_for(kPatience), std::future_status::ready);
    const WorkerOutcome got = reported.get();
    EXPECT_EQ(got.failure, c.failure);
    EXPECT_NE(got.thread, std::this_thread::get_id());
    // The callback can run before the task has fully ended, so the log is read only once the
    // ticket is back.
    ASSERT_TRUE(settled(tasks_));
    EXPECT_EQ(errors_logged(), c.logged);
  }
}

// Two errors in a row: the work's own exception is logged first, then the one thrown while
// reporting it. ElementsAre checks that order as well as the number of lines.
TEST_F(LauncherTest, AFailureReportThatThrowsIsLoggedToo) {
  launcher_.run_on_own_thread(
      job_, [] { throw std::runtime_error("first"); },
      [](const std::string&) { throw std::runtime_error("the dialog could not be shown"); });
  ASSERT_TRUE(settled(tasks_));
  EXPECT_THAT(errors_logged(), ElementsAre("Command sample failed unexpectedly: first",
                                           "Command sample failed unexpectedly: the dialog could not be shown"));
}

}  // namespace
}  // namespace foldmix::dispatch
