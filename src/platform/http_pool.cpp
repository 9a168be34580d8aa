/*
 * Builds a libcurl share that holds connections only, and supplies the locks libcurl takes around
 * it. make() gives libcurl the pool's address as user data, and the lock callbacks turn it back
 * into the pool, so the object has to stay at that address while the share exists.
 */
#include "platform/http_pool.hpp"

namespace foldmix::platform {

std::shared_ptr<ConnectionPool> ConnectionPool::make() {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool());
  pool->share_ = curl_share_init();
  if (pool->share_ == nullptr) return nullptr;
  CURLSH* share = pool->share_;
  const bool ready = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock) == CURLSHE_OK &&
                     curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock) == CURLSHE_OK &&
                     curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK &&
                     curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
  // Dropping `pool` runs the destructor, which cleans up the share created above.
  if (!ready) return nullptr;
  return pool;
}

ConnectionPool::~ConnectionPool() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

// libcurl names only kinds below CURL_LOCK_DATA_LAST; the remainder keeps
// any other value on one lock of its own instead of out of bounds.
void ConnectionPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
  auto& locks = static_cast<ConnectionPool*>(user)->locks_;
  locks[static_cast<std::size_t>(data) % locks.size()].lock();
}

void ConnectionPool::unlock(CURL*, curl_lock_data data, void* user) noexcept {
  auto& locks = static_cast<ConnectionPool*>(user)->locks_;
  locks[static_cast<std::size_t>(data) % locks.size()].unlock();
}

}  // namespace foldmix::platform
