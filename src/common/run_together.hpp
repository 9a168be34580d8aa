#pragma once

// Work shared by a few threads that all end before the caller goes on.

#include <functional>

namespace foldmix {

// Runs `helper` on up to `threads - 1` new threads and `own` on this one,
// then waits for them all. When the system gives no more threads, fewer
// helpers run: the work must be such that `own` alone can do all of it.
void run_together(unsigned threads, const std::function<void()>& helper, const std::function<void()>& own);

}  // namespace foldmix
