#include "shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace foldmix::shell {

asio::thread_pool& runtime() {
  static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace foldmix::shell
