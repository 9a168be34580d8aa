// One HTTP client used from several threads: taking turns, they hand its
// open connection from one request to the next; calls at the same moment
// (which libcurl's shared connection cache does not support) each connect on
// their own instead. Part of the load tests, which the tsan preset runs under
// ThreadSanitizer.

#include "platform/http.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace foldmix::platform {
namespace {

constexpr int kThreads = 4;
constexpr int kRequestsEach = 5;

// A local HTTPS server answering /hello, recording the client port of each
// request.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/hello", [this](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(mutex_);
        connections_.insert(request.remote_port);
      }
      response.set_content("hello", "text/plain");
    });
    server_.start();
  }

  // What went wrong with one request, or nothing.
  std::string request(const HttpClient& client) const {
    auto response = client.get(server_.url("/hello"), 64);
    if (!response) return response.error().detail + "\n";
    if (response->body != "hello") return "wrong body: " + response->body + "\n";
    return "";
  }

  std::size_t connections() {
    const std::lock_guard lock(mutex_);
    return connections_.size();
  }

  testing::TempDir dir_;
  testing::TestCa ca_{dir_.path(), "ca"};
  testing::TestServer server_{ca_.issue("local", "DNS:localhost,IP:127.0.0.1")};
  const HttpClient client_{HttpOptions{.extra_ca_file = ca_.cert_file()}};
  std::mutex mutex_;
  std::set<int> connections_;
};

TEST_F(ThreadsTest, ThreadsTakingTurnsShareTheClientsConnection) {
  std::mutex turn_mutex;
  std::condition_variable turn_changed;
  int turn = 0;  // requests made so far; thread t makes those with turn % kThreads == t
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequestsEach; ++i) {
          std::unique_lock lock(turn_mutex);
          turn_changed.wait(lock, [&] { return turn % kThreads == t; });
          failures[t] += request(client_);
          ++turn;
          turn_changed.notify_all();
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(turn, kThreads * kRequestsEach);
  // Most requests took up a connection an earlier one had left open (a
  // thread's first may need one of its own).
  EXPECT_LE(connections(), static_cast<std::size_t>(kThreads));
}

TEST_F(ThreadsTest, CallsAtTheSameMomentEachGetAnAnswer) {
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequestsEach; ++i) failures[t] += request(client_);
      });
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace foldmix::platform
