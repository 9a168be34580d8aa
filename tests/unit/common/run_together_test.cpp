/*
 * Checks how run_together shares out work: the thread count includes the caller, so 4 threads mean
 * 3 helper runs on other threads and one own run, while 0 and 1 both mean no helper at all.
 */
#include "common/run_together.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace foldmix {
namespace {

TEST(RunTogether, RunsTheHelpersOnOtherThreadsAndOwnHereAndWaitsForAll) {
  struct Case {
    unsigned threads;
    int helpers;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{4, 3}}) {
    // Helpers may count at the same moment, hence the atomics.
    std::atomic<int> helpers_done{0};
    std::atomic<int> helpers_here{0};
    int own_runs = 0;
    const auto caller = std::this_thread::get_id();
    run_together(
        c.threads,
        [&] {
          if (std::this_thread::get_id() == caller) ++helpers_here;
          ++helpers_done;
        },
        [&] { ++own_runs; });
    EXPECT_EQ(helpers_done.load(), c.helpers) << c.threads;  // all joined before it returned
    EXPECT_EQ(helpers_here.load(), 0) << c.threads;
    EXPECT_EQ(own_runs, 1) << c.threads;
  }
}

}  // namespace
}  // namespace foldmix
