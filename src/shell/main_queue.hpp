#pragma once

// Work for the main thread. Any thread posts a job; the window system's loop
// runs the jobs in order on the main thread. Once the loop has ended the
// queue is closed: pending and later jobs are dropped (destroyed, never run),
// so nothing reaches the window system from a worker thread or after its end.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace foldmix::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Asks the loop to call run_pending() on the main thread soon. Called from
  // any thread, once for every batch of jobs.
  using Wake = std::function<void(std::shared_ptr<MainQueue> queue)>;

  // The calling thread is the main thread. Create with make_shared.
  explicit MainQueue(Wake wake);

  // Any thread. On the main thread an open queue runs the job at once.
  void post(std::function<void()> job);
  // Main thread: runs the jobs posted so far.
  void run_pending();
  // Main thread, once the loop has ended.
  void close();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  Wake wake_;
  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
};

}  // namespace foldmix::shell
