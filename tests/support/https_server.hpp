#pragma once

// HTTP and HTTPS servers on 127.0.0.1 for the network tests, with
// certificate authorities made fresh for each test run, plus a bare TCP
// listener that answers every connection with fixed bytes (a stand-in
// proxy) and an address nothing listens on.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace foldmix::testing {

namespace detail {

inline void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

inline Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EC key generation");
  return key;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "certificate extension");
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "adding a certificate extension");
}

// An unsigned certificate for `subject_key` named `common_name`, issued by
// `issuer` (by itself when null). Valid from an hour ago for a day.
inline Cert make_cert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "notAfter");
  require(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject");
  require(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  return cert;
}

inline void write_pem(const std::filesystem::path& path, auto write) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "opening a PEM file");
  const bool ok = write(file) == 1;
  std::fclose(file);
  require(ok, "writing a PEM file");
}

}  // namespace detail

struct ServerCert {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// A certificate authority that exists only for this test run.
class TestCa {
 public:
  TestCa(const std::filesystem::path& dir, const std::string& name)
      : dir_(dir), key_(detail::new_key()), cert_file_(dir / (name + ".pem")) {
    cert_ = detail::make_cert(key_.get(), name, nullptr, 1);
    detail::add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    detail::add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    detail::add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
    detail::require(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "signing the CA");
    detail::write_pem(cert_file_, [&](std::FILE* f) { return PEM_write_X509(f, cert_.get()); });
  }

  const std::filesystem::path& cert_file() const { return cert_file_; }

  // A server certificate for `alt_names` ("DNS:localhost,IP:127.0.0.1").
  ServerCert issue(const std::string& stem, const std::string& alt_names) {
    detail::Key key = detail::new_key();
    detail::Cert cert = detail::make_cert(key.get(), stem, cert_.get(), ++serial_);
    detail::add_extension(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    detail::add_extension(cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature");
    detail::add_extension(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
    detail::add_extension(cert.get(), cert_.get(), NID_subject_alt_name, alt_names);
    detail::add_extension(cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
    detail::require(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "signing a server certificate");
    ServerCert files{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    detail::write_pem(files.cert_file, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()); });
    detail::write_pem(files.key_file, [&](std::FILE* f) {
      return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
  }

 private:
  std::filesystem::path dir_;
  detail::Key key_;
  detail::Cert cert_;
  std::filesystem::path cert_file_;
  long serial_ = 1;
};

// A cpp-httplib server on 127.0.0.1 and a port the system picks. Routes are
// added through server() before start().
class TestServer {
 public:
  // Plain HTTP.
  TestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}
  // HTTPS with the given certificate.
  explicit TestServer(const ServerCert& cert)
      : server_(std::make_unique<httplib::SSLServer>(cert.cert_file.c_str(), cert.key_file.c_str())),
        scheme_("https") {
    detail::require(server_->is_valid(), "the HTTPS server rejected its certificate");
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return *server_; }

  void start() {
    // A client that hangs up early must not end the test process when the
    // server writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    detail::require(port_ > 0, "binding 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    detail::require(server_->is_running(), "the server did not start");
  }

  int port() const { return port_; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// A body the server holds back until the test releases it (or ten seconds
// pass), counting the bytes it then sends. A client that returns while
// nothing was sent did not wait for the body. What the server's threads use
// is shared with them, so that a test may end (and release the body) while
// one of them is still sending.
class HeldBody {
 public:
  ~HeldBody() { release(); }

  void attach(httplib::Response& response, int status, std::size_t length) {
    response.status = status;
    response.set_content_provider(length, "application/octet-stream",
                                  [state = state_](std::size_t, std::size_t remaining, httplib::DataSink& sink) {
                                    state->wait();
                                    const std::string piece(std::min<std::size_t>(remaining, 64 * 1024), 'x');
                                    if (!sink.write(piece.data(), piece.size())) return false;
                                    state->sent += piece.size();
                                    return true;
                                  });
  }

  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

  std::size_t sent() const { return state_->sent; }

 private:
  struct State {
    void wait() {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
      released = true;  // held back once, then sent at full speed
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<std::size_t> sent{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A TCP listener on 127.0.0.1 that reads each request head, keeps its first
// line and answers with `reply`, then hangs up.
class CannedReplyServer {
 public:
  explicit CannedReplyServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    detail::require(fd_ >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    detail::require(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0, "bind");
    detail::require(::listen(fd_, 8) == 0, "listen");
    detail::require(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedReplyServer() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  CannedReplyServer(const CannedReplyServer&) = delete;
  CannedReplyServer& operator=(const CannedReplyServer&) = delete;

  int port() const { return port_; }

  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return request_lines_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 5000) <= 0) break;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        request_lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> request_lines_;
};

// A port on 127.0.0.1 that was free a moment ago and has no listener.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  detail::require(fd >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  detail::require(::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0, "bind");
  detail::require(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace foldmix::testing
