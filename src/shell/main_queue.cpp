#include "shell/main_queue.hpp"

#include <utility>

namespace foldmix::shell {

MainQueue::MainQueue(Wake wake) : wake_(std::move(wake)), main_thread_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> job) {
  enum class Then { nothing, run_now, wake } then = Then::nothing;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && on_main_thread()) {
      then = Then::run_now;
    } else if (!closed_) {
      jobs_.push_back(std::move(job));
      if (jobs_.size() == 1) then = Then::wake;
    }
  }
  // Outside the lock: a job may post, and so may the destruction of one a
  // closed queue drops (at the end of this call).
  if (then == Then::run_now) job();
  if (then == Then::wake) wake_(shared_from_this());
}

void MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    batch.swap(jobs_);
  }
  for (auto& job : batch) job();
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // `dropped` goes here, outside the lock: what the jobs held is released
  // (a waiting worker learns that its dialog never came).
}

}  // namespace foldmix::shell
