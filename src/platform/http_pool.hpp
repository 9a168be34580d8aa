#pragma once

// Connections kept open from one request to the next, so that a second
// request to a server that has just answered needs no new connection, TLS
// handshake or reading of the trust store. libcurl does not support a shared
// connection cache used by several threads at once, so the pool serves one
// request at a time: a request that finds it in use connects on its own.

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

  // For CURLOPT_SHARE, while the lease from take() is held: from before the
  // request's handle is set up until after it is cleaned up.
  CURLSH* share() const { return share_; }

  // The pool for one request; a lease that owns nothing while another
  // request holds it.
  std::unique_lock<std::mutex> take() { return std::unique_lock(in_use_, std::try_to_lock); }

 private:
  ConnectionPool() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept;

  CURLSH* share_ = nullptr;
  // One lock for each kind of data libcurl keeps in the share.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex in_use_;
};

}  // namespace foldmix::platform
