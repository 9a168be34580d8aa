#pragma once

// The one way background work starts: page commands, the updater's commands
// and the menu's workers. The launcher holds the work's task ticket while it
// runs and fences it in: whatever the work throws becomes one Error log line
// and a failure reported the work's own way (an error answer to the page, an
// error dialog), never the end of the program.

#include "dispatch/answer.hpp"
#include "dispatch/task_tracker.hpp"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace foldmix::dispatch {

// What the launcher knows of one piece of work besides the work itself.
struct Job {
  // The log target of the module the work belongs to (logging/targets.hpp).
  std::string_view log_target;
  // How the log names the work, e.g. "Command install_plugin".
  std::string title;
  OnExit on_exit = OnExit::abandon;
};

// A cheap, copyable handle on the runtime and the tracker of running tasks.
class Launcher {
 public:
  // Gets the text of what the work threw, on the work's own thread.
  using OnFailure = std::function<void(const std::string& what)>;

  Launcher(asio::any_io_executor runtime, TaskTracker tasks);

  // Runs `work` as one task on the runtime and hands its answer to
  // `respond`; when the work throws, `respond` gets the exception's text as
  // the failure. The ticket is taken before this returns, so a program that
  // ends right after the call still knows the task is coming. Returns at
  // once. Any thread.
  void run_for_page(Job job, std::function<Answer()> work, Responder respond) const;

  // Runs `work` on a detached thread of its own, for work that blocks for
  // long (a worker waiting for its dialog) and must not hold a runtime
  // thread; when it throws, `on_failure` runs on that thread. When the
  // system has no thread to give, the work is dropped and only logged.
  // Returns at once. Any thread.
  void run_on_own_thread(Job job, std::function<void()> work, OnFailure on_failure) const;

 private:
  asio::any_io_executor runtime_;
  TaskTracker tasks_;
};

}  // namespace foldmix::dispatch
