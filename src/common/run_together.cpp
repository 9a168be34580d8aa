#include "common/run_together.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace foldmix {

void run_together(unsigned threads, const std::function<void()>& helper, const std::function<void()>& own) {
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(helper);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do the work
    }
  }
  own();
  for (std::thread& running : helpers) running.join();
}

}  // namespace foldmix
