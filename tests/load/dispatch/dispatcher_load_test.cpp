// The dispatcher under load: 200 commands of mixed kinds started at once on
// the worker pool, page log lines among them, while other threads log on
// their own (as menu actions and platform components do). Every call is
// answered, and every line of the installer log is whole. Built on its own
// (it installs the real file logger) and run under ThreadSanitizer.

#include "commands/command_table.hpp"
#include "installer/install_lock.hpp"
#include "logging/facade.hpp"
#include "logging/installer_log.hpp"
#include "logging/targets.hpp"
#include "support/fake_tools.hpp"
#include "support/program_version.hpp"
#include "support/sandbox_home.hpp"

#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace foldmix::commands {
using namespace foldmix::dispatch;
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kCalls = 200;
constexpr int kLinesPerLoggingThread = 200;
constexpr int kLoggingThreads = 2;

// Long enough that two writes mixing would show inside one line.
std::string page_message(int call) { return fmt::format("load line {:03} {} end", call, std::string(2000, 'p')); }
std::string thread_message(int thread, int line) {
  return fmt::format("thread {} line {:03} {} end", thread, line, std::string(1000, 't'));
}

struct Kind {
  std::string name;
  std::function<json(int call)> args;
  // Checks the answer; an empty text when it is right.
  std::function<std::string(const Answer&)> check;
};

std::string expect_value(const Answer& answer, const nlohmann::ordered_json& value) {
  if (!answer) return "failed: " + answer.error();
  return *answer == value ? "" : "answered " + answer->dump();
}

std::string expect_error_starting(const Answer& answer, std::string_view start) {
  if (answer) return "succeeded with " + answer->dump();
  return answer.error().starts_with(start) ? "" : "failed with " + answer.error();
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"write_log", [](int call) { return json{{"level", "info"}, {"message", page_message(call)}}; },
       [](const Answer& a) { return expect_value(a, nullptr); }},
      {"get_plugin_status", [](int) { return json::object(); },
       [](const Answer& a) { return expect_value(a, {{"installed", false}, {"version", nullptr}}); }},
      {"detect_illustrator", [](int) { return json::object(); },
       [](const Answer& a) { return a || !a.error().empty() ? "" : "failed without a text"; }},
      {"launch_illustrator", [](int call) { return json{{"path", fmt::format("/Applications/App {}.app", call)}}; },
       [](const Answer& a) { return expect_value(a, nullptr); }},
      {"launch_illustrator", [](int) { return json::object(); },
       [](const Answer& a) { return expect_error_starting(a, "invalid args `path` for command `launch_illustrator`"); }},
      // Uninstalls that overlap one running are turned away by the install lock.
      {"uninstall_plugin", [](int) { return json::object(); },
       [](const Answer& a) {
         return !a && a.error() == installer::kInstallInProgress ? "" : expect_value(a, nullptr);
       }},
      {"clear_cep_cache", [](int) { return json::object(); },
       [](const Answer& a) { return a && a->is_string() ? "" : "did not answer a text"; }},
      {"write_log", [](int call) { return json{{"level", "warn"}, {"message", page_message(call)}}; },
       [](const Answer& a) { return expect_value(a, nullptr); }},
  };
  return all;
}

class Answers {
 public:
  void add(int call, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.emplace(call, std::move(answer));
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }
  std::map<int, Answer> take() {
    std::lock_guard lock(mutex_);
    return std::move(answers_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Answer> answers_;
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How often each message occurs in the log, checking that every line starts
// with a time stamp, a level and a target.
std::map<std::string, int> messages_of_whole_lines(const std::filesystem::path& log_file) {
  // Only the head is matched: std::regex recurses once per character.
  const std::regex line_head(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(ERROR|WARN|INFO|DEBUG)\] foldmix_[a-z_]+(::[a-z_]+)?: )");
  std::map<std::string, int> seen;
  for (const auto& line : lines_of(log_file)) {
    EXPECT_TRUE(std::regex_search(line.substr(0, 120), line_head)) << "a broken line: " << line.substr(0, 200);
    const auto message = line.find(": ");
    if (message != std::string::npos) ++seen[line.substr(message + 2)];
  }
  return seen;
}

TEST(DispatcherLoad, EveryCallIsAnsweredAndEveryLogLineIsWhole) {
  const testing::SandboxHome home;
  testing::FakeTools tools;
  tools.add("open");
  logging::init(home.places().log_folder());
  const auto log_file = logging::log_file_path();
  ASSERT_TRUE(log_file);

  asio::thread_pool pool(4);
  const Dispatcher dispatcher(default_table(testing::kProgramVersion, {.places = home.places_with_tools({tools.dir()})}),
                              pool.get_executor());
  Answers answers;
  std::map<int, const Kind*> kind_of_call;

  std::vector<std::thread> loggers;
  for (int thread = 0; thread < kLoggingThreads; ++thread)
    loggers.emplace_back([thread] {
      for (int line = 0; line < kLinesPerLoggingThread; ++line)
        logging::info(logging::targets::shell, "{}", thread_message(thread, line));
    });
  for (int call = 0; call < kCalls; ++call) {
    const Kind& kind = kinds()[call % kinds().size()];
    kind_of_call[call] = &kind;
    ASSERT_TRUE(dispatcher.dispatch(kind.name, kind.args(call), [&answers, call](Answer a) {
      answers.add(call, std::move(a));
    })) << kind.name;
  }
  for (auto& logger : loggers) logger.join();

  ASSERT_TRUE(answers.wait_for(kCalls, 120s)) << "some calls were never answered";
  pool.join();
  for (const auto& [call, answer] : answers.take())
    EXPECT_EQ(kind_of_call[call]->check(answer), "") << "call " << call << " (" << kind_of_call[call]->name << ")";

  std::map<std::string, int> seen = messages_of_whole_lines(*log_file);
  for (int call = 0; call < kCalls; ++call) {
    if (kind_of_call[call]->name == "write_log") {
      EXPECT_EQ(seen["[frontend] " + page_message(call)], 1) << "page line of call " << call;
    }
  }
  for (int thread = 0; thread < kLoggingThreads; ++thread)
    for (int line = 0; line < kLinesPerLoggingThread; ++line)
      EXPECT_EQ(seen[thread_message(thread, line)], 1) << "thread " << thread << " line " << line;
  EXPECT_EQ(seen["Command: get_plugin_status"], kCalls / static_cast<int>(kinds().size()));
}

}  // namespace
}  // namespace foldmix::commands
