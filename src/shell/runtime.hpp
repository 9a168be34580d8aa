#pragma once

#include "dispatch/launcher.hpp"
#include "dispatch/task_tracker.hpp"

#include <asio/thread_pool.hpp>

#include <cstddef>

namespace foldmix::shell {

// The shell's shared multi-threaded runtime on which command tasks run. It
// lives for the whole process, so closing the window never waits on a task.
asio::thread_pool& runtime();

// The tasks of the running program: page commands, updater work and menu
// actions.
const dispatch::TaskTracker& tasks();

// Starts the program's background work on the runtime, or on a thread of
// its own, holding a ticket of tasks(). Any thread.
const dispatch::Launcher& launcher();

// Called once the window is gone: blocks until every task that must finish
// (install, uninstall, self-update) has answered, and returns how many of
// the others are still running.
std::size_t finish_lasting_tasks(const dispatch::TaskTracker& tasks);

}  // namespace foldmix::shell
