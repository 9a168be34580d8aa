/*
 * Counts running tasks in two groups, held in one mutex-guarded block that tracker copies and
 * tickets share, so a ticket may outlive the tracker that issued it. Starting a ticket raises its
 * group's count; releasing it lowers the count and wakes the waiters, who leave once the finish
 * group is at zero.
 */
#include "dispatch/task_tracker.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace foldmix::dispatch {

struct TaskTracker::Counts {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t abandon = 0;
  std::size_t finish = 0;

  std::size_t& of(OnExit on_exit) { return on_exit == OnExit::finish ? finish : abandon; }
};

TaskTracker::Ticket::Ticket(std::shared_ptr<Counts> counts, OnExit on_exit)
    : counts_(std::move(counts)), on_exit_(on_exit) {
  std::lock_guard lock(counts_->mutex);
  ++counts_->of(on_exit_);
}

TaskTracker::Ticket::Ticket(Ticket&& other) noexcept
    : counts_(std::move(other.counts_)), on_exit_(other.on_exit_) {}

TaskTracker::Ticket& TaskTracker::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    on_exit_ = other.on_exit_;
  }
  return *this;
}

void TaskTracker::Ticket::release() {
  if (!counts_) return;
  // Moving the pointer out empties the ticket, so a second release does nothing, and the local
  // copy keeps the mutex and condition variable alive until the notify is done.
  std::shared_ptr<Counts> counts = std::move(counts_);
  {
    std::lock_guard lock(counts->mutex);
    --counts->of(on_exit_);
  }
  counts->changed.notify_all();
}

TaskTracker::TaskTracker() : counts_(std::make_shared<Counts>()) {}

TaskTracker::Ticket TaskTracker::start(OnExit on_exit) const { return Ticket(counts_, on_exit); }

std::size_t TaskTracker::running(OnExit on_exit) const {
  std::lock_guard lock(counts_->mutex);
  return counts_->of(on_exit);
}

void TaskTracker::wait_for_finishing_tasks() const {
  std::unique_lock lock(counts_->mutex);
  counts_->changed.wait(lock, [this] { return counts_->finish == 0; });
}

}  // namespace foldmix::dispatch
