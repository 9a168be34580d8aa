// One HTTP client used by several threads at once: its open connections are
// handed from one request to the next through libcurl's share and its locks.
// Part of the load tests, which the tsan preset runs under ThreadSanitizer.

#include "platform/http.hpp"
#include "support/https_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace foldmix::platform {
namespace {

TEST(HttpClientThreads, ShareTheClientsConnections) {
  constexpr int kThreads = 4;
  constexpr int kRequestsEach = 5;
  testing::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  testing::TempDir dir;
  testing::TestCa ca(dir.path(), "ca");
  testing::TestServer server(ca.issue("local", "DNS:localhost,IP:127.0.0.1"));
  std::mutex mutex;
  std::set<int> connections;
  server.server().Get("/hello", [&](const httplib::Request& request, httplib::Response& response) {
    {
      const std::lock_guard lock(mutex);
      connections.insert(request.remote_port);
    }
    response.set_content("hello", "text/plain");
  });
  server.start();

  const HttpClient client(HttpOptions{.extra_ca_file = ca.cert_file()});
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequestsEach; ++i) {
          auto response = client.get(server.url("/hello"), 64);
          if (!response) failures[t] += response.error() + "\n";
          else if (response->body != "hello") failures[t] += "wrong body: " + response->body + "\n";
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // Most requests took up a connection that an earlier one had left open
  // (each thread's first needs one of its own).
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads * kRequestsEach / 2));
}

}  // namespace
}  // namespace foldmix::platform
