#pragma once

// The tasks still running when the program wants to end. Those that change
// the user's disk (install, uninstall, self-update) must finish first, or the
// user could be left with half a plug-in; the others (a status check, a
// version request) may be left behind.

#include <cstddef>
#include <memory>

namespace foldmix::dispatch {

// What ending the program does with a task that is still running.
enum class OnExit {
  abandon,  // the program ends without waiting for it
  finish,   // the program waits until it has answered
};

// A cheap, copyable handle: copies count the same tasks.
class TaskTracker {
  struct Counts;

 public:
  // Held by one task from before it is queued until it has answered; moving
  // it hands the task over, destroying it ends the task.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

   private:
    friend class TaskTracker;
    Ticket(std::shared_ptr<Counts> counts, OnExit on_exit);
    void release();

    std::shared_ptr<Counts> counts_;
    OnExit on_exit_ = OnExit::abandon;
  };

  TaskTracker();

  // Any thread.
  Ticket start(OnExit on_exit) const;
  std::size_t running(OnExit on_exit) const;

  // Blocks until no task that must finish is running. Any thread but one
  // that such a task waits for.
  void wait_for_finishing_tasks() const;

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace foldmix::dispatch
