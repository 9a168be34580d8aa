#pragma once

// Connections kept open from one request to the next, so that a second
// request to a server that has just answered needs no new connection, TLS
// handshake or reading of the trust store.

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace foldmix::platform {

class ConnectionPool {
 public:
  // Null when libcurl cannot make one: requests then connect anew each time.
  static std::shared_ptr<ConnectionPool> make();
  // Closes the connections; no request may be using the pool any more.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // For CURLOPT_SHARE; requests on several threads may use it at once.
  CURLSH* share() const { return share_; }

 private:
  ConnectionPool() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept;

  CURLSH* share_ = nullptr;
  // One lock for each kind of data libcurl keeps in the share.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace foldmix::platform
