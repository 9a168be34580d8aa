/*
 * Holds the process-wide thread pool, task tracker and launcher, each created on first use and
 * never destroyed. Asking for the launcher creates the other two as well, so callers need no
 * set-up order.
 */
#include "shell/runtime.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <algorithm>
#include <thread>

namespace foldmix::shell {

using dispatch::OnExit;

asio::thread_pool& runtime() {
  // hardware_concurrency may return 0 when the count is unknown; the pool then has 4 threads,
  // while 16 gives 16.
  static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

const dispatch::TaskTracker& tasks() {
  // Never destroyed: tasks left running while the process exits still
  // release their tickets into it.
  static const auto* tracker = new dispatch::TaskTracker();
  return *tracker;
}

const dispatch::Launcher& launcher() {
  static const auto* shared = new dispatch::Launcher(runtime().get_executor(), tasks());
  return *shared;
}

std::size_t finish_lasting_tasks(const dispatch::TaskTracker& tasks) {
  if (std::size_t lasting = tasks.running(OnExit::finish); lasting > 0) {
    logging::info(logging::targets::shell, "window closed; waiting for {} running task(s) to finish", lasting);
    tasks.wait_for_finishing_tasks();
  }
  // Counted after the wait, so tasks that ended meanwhile are not included.
  return tasks.running(OnExit::abandon);
}

}  // namespace foldmix::shell
