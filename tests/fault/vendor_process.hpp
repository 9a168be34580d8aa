#pragma once

// The local vendor service (tests/doubles/vendor-service) started for a
// test: with a server certificate from the test's own CA, on a port it
// picks, steered through its /_control/ routes.

#include "fault/spawned_process.hpp"
#include "support/https_server.hpp"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace foldmix::testing {

class VendorProcess {
 public:
  // `dir` holds the port file and the service's log.
  VendorProcess(const std::filesystem::path& binary, TestCa& ca, const std::filesystem::path& dir,
                const std::vector<std::string>& extra_args = {})
      : ca_file_(ca.cert_file()), log_(dir / "vendor.log") {
    const ServerCert cert = ca.issue("vendor-service", "DNS:localhost,IP:127.0.0.1");
    const std::filesystem::path port_file = dir / "vendor.port";
    std::vector<std::string> argv = {binary.string(), "--cert",      cert.cert_file.string(), "--key",
                                     cert.key_file.string(), "--port", "0", "--port-file", port_file.string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<SpawnedProcess>(argv, log_);
    for (int i = 0; i < 400 && port_ == 0; ++i) {
      std::ifstream(port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port_ == 0) throw std::runtime_error("the vendor service did not start: " + process_->error_output());
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // POSTs `body` to a control route; the status, or 0 without an answer.
  int control(const std::string& route, const std::string& body) const {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path(ca_file_.c_str());
    const auto answer = client.Post(route.c_str(), body, "application/json");
    return answer ? answer->status : 0;
  }

  // Ends the service at once: its connections close without a word.
  void kill() {
    process_->kill(SIGKILL);
    process_->wait();
  }

  std::string log() const { return process_->error_output(); }

 private:
  std::filesystem::path ca_file_;
  std::filesystem::path log_;
  std::unique_ptr<SpawnedProcess> process_;
  int port_ = 0;
};

}  // namespace foldmix::testing
