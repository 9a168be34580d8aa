#pragma once

#include <asio/thread_pool.hpp>

namespace foldmix::shell {

// The shell's shared multi-threaded runtime on which command tasks run. It
// lives for the whole process, so closing the window never waits on a task.
asio::thread_pool& runtime();

}  // namespace foldmix::shell
