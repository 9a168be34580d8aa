// foldmix-vendor-service: a stand-in for the vendor's version service and
// package host, on 127.0.0.1 over HTTPS, for tests, the demo and benchmarks.
// Tests steer it through the /_control/ routes.

#include "minisign_signer.hpp"
#include "sample_extension.hpp"
#include "zxp_package.hpp"

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using foldmix::vendor::build_zxp;
using foldmix::vendor::MinisignSigner;
using json = nlohmann::json;

// Goes to stdout for --help and to stderr after a bad argument. Flags, fault modes and JSON fields
// are matched by hand in the parsers below, so a change there needs one here too.
constexpr const char* kUsage =
    "usage: foldmix-vendor-service --cert CERT --key KEY [--port N (0 = pick one)] [--version V]\n"
    "                              [--extension-dir DIR] [--port-file FILE] [--updates DIR]\n"
    "                              [--fault MODE] [--extension-key FILE]\n"
    "  --updates DIR  serves DIR's files under /plugin-installer/ (the installer's own update\n"
    "                 manifest latest.json and its archives); without it that path answers 204\n"
    "  --fault MODE   every package download fails in this way (modes below)\n"
    "  --extension-key FILE\n"
    "                 signs each package with this minisign secret key (made without a\n"
    "                 password) and serves the signature at the package's address with .minisig\n"
    "                 appended; without it that address answers 404\n"
    "control (from 127.0.0.1 only):\n"
    "  POST /_control/version   body: the new version\n"
    "  POST /_control/next      body: {\"path\": P, \"status\": S, \"body\": B, \"content_type\": T,\n"
    "                                  \"delay_ms\": D, \"times\": N}; without \"status\" the\n"
    "                           requests are answered normally after the delay\n"
    "  POST /_control/fault     body: {\"mode\": M, \"stall_ms\": D, \"piece_ms\": P, \"times\": N}: the next\n"
    "                           N package downloads fail (or slow down) in this way\n"
    "  POST /_control/reset     drops every pending override and fault\n"
    "fault modes:\n"
    "  stall          sends half the package, waits stall_ms (default: until stopped), sends the rest\n"
    "  reset          sends half the package, then resets the connection\n"
    "  redirect_loop  redirects the package address to itself, endlessly\n"
    "  huge_length    announces a Content-Length of 5 GiB, sends the package, then hangs up\n"
    "  slow           sends the whole package in 16 KiB pieces, waiting piece_ms (default 50)\n"
    "                 before each: a download the installer's progress can be watched on\n";

// Ways a package download can go wrong, for the installer's fault tests.
enum class FaultMode { stall, reset, redirect_loop, huge_length, slow };

// Describes both kinds of fault: the standing one from --fault, which has just a mode, and the
// pending one from /_control/fault, which may also carry times and a count.
struct Fault {
  FaultMode mode = FaultMode::stall;
  std::optional<int> stall_ms;  // none: until the service stops
  std::optional<int> piece_ms;  // slow: the wait before each piece
  // parse_fault accepts no count below 1, so the decrement in take_fault reaches exactly 0.
  int remaining = 1;            // downloads left; the --fault flag never runs out
};

// The exception ends the program with the usage text when the mode came from --fault, and becomes
// a 400 answer when it came from the control route.
FaultMode parse_fault_mode(const std::string& text) {
  if (text == "stall") return FaultMode::stall;
  if (text == "reset") return FaultMode::reset;
  if (text == "redirect_loop") return FaultMode::redirect_loop;
  if (text == "huge_length") return FaultMode::huge_length;
  if (text == "slow") return FaultMode::slow;
  throw std::invalid_argument("unknown fault mode " + text + " (stall, reset, redirect_loop, huge_length, slow)");
}

// The defaults are what the service runs with when a flag is absent. Empty paths switch their
// feature off: no port file, no updates folder, no signing. The certificate and key have no usable
// default.
struct Options {
  std::string cert;
  std::string key;
  int port = 0;
  std::string version = "1.0.0";
  fs::path extension_dir = foldmix::vendor::sample_extension_dir();
  std::string port_file;
  fs::path updates_dir;
  std::optional<FaultMode> fault;
  fs::path extension_key;
};

// Returns nothing when help was asked for and throws on a bad argument, so main can tell the two
// apart. Flags come in pairs with their value, and a repeated flag overwrites the earlier one.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Checked before the value is required, since the help flags take none.
    if (flag == "--help" || flag == "-h") return std::nullopt;
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--cert") options.cert = value;
    else if (flag == "--key") options.key = value;
    else if (flag == "--version") options.version = value;
    else if (flag == "--extension-dir") options.extension_dir = value;
    else if (flag == "--port-file") options.port_file = value;
    else if (flag == "--updates") options.updates_dir = value;
    else if (flag == "--fault") options.fault = parse_fault_mode(value);
    else if (flag == "--extension-key") options.extension_key = value;
    else if (flag == "--port") {
      std::size_t used = 0;
      // stoi stops at the first character that is not a digit, so "80x" gives 80 with 2 characters
      // used out of 3 and is refused below. Text without a number makes stoi throw, which main
      // reports the same way.
      const int port = std::stoi(value, &used);
      if (used != value.size() || port < 0 || port > 65535) throw std::invalid_argument("bad --port: " + value);
      options.port = port;
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  // Tests for emptiness, so a flag given with an empty value counts as missing.
  if (options.cert.empty() || options.key.empty()) throw std::invalid_argument("--cert and --key are required");
  return options;
}

// Accepts 1 to 64 characters, the first a letter or digit: "1.2.0-beta+3" passes, "-1" and "a/b"
// do not. The version becomes part of a file name and a URL path, so a slash must stay out.
// set_version does not check this itself; its callers do it first.
bool valid_version(const std::string& version) {
  static const std::regex pattern("[0-9A-Za-z][0-9A-Za-z.+-]{0,63}");
  return std::regex_match(version, pattern);
}

// Lets a control body end in a newline. " 1.2.0\n" is cut after index 5, then loses its first
// character, leaving "1.2.0".
std::string trimmed(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  // Text of blanks alone is already empty here; the search then finds nothing, and min turns that
  // into erasing 0 characters.
  text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  return text;
}

// Version 1.0.0 gives "foldmix-1.0.0.zxp". The route patterns in install() repeat this shape and
// must change with it.
std::string package_name(const std::string& version) { return "foldmix-" + version + ".zxp"; }
std::string package_path(const std::string& version) { return "/packages/" + package_name(version); }

// The trusted comment `minisign -S` writes by default.
std::string trusted_comment(const std::string& version) {
  // The time is that of signing, when the version is set, not that of the request.
  return fmt::format("timestamp:{}\tfile:{}\thashed", std::time(nullptr), package_name(version));
}

// What the next requests to one path get instead of their usual answer.
struct Override {
  // Without a status the body and content type are ignored as well.
  std::optional<int> status;  // none: the usual answer, after the delay
  std::string body;
  std::string content_type;
  int delay_ms = 0;
  int remaining = 1;
};

// Returns the override and puts the path it applies to in `path`. Unknown fields are refused, so a
// misspelt name fails the control call instead of being silently dropped.
Override parse_override(const std::string& text, std::string& path) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object, so
  // the next check covers both cases.
  const json request = json::parse(text, nullptr, false);
  if (!request.is_object()) throw std::invalid_argument("the body must be a JSON object");
  for (const auto& [name, value] : request.items())
    if (name != "path" && name != "status" && name != "body" && name != "content_type" && name != "delay_ms" &&
        name != "times")
      throw std::invalid_argument("unknown field " + name);

  // An absent field gives nothing, leaving the default to the caller. A value must be a JSON
  // integer, so 5.0 is refused, and it is compared as long long before it is narrowed to int.
  auto integer = [&](const char* name, int low, int high) -> std::optional<int> {
    if (!request.contains(name)) return std::nullopt;
    const json& value = request[name];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
      throw std::invalid_argument(fmt::format("{} must be an integer from {} to {}", name, low, high));
    return value.get<int>();
  };
  auto text_field = [&](const char* name) -> std::optional<std::string> {
    if (!request.contains(name)) return std::nullopt;
    if (!request[name].is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
    return request[name].get<std::string>();
  };

  // A missing path becomes "" and fails the check for the leading slash. Control paths are refused
  // because overrides run ahead of the routes and could otherwise block /_control/reset.
  path = text_field("path").value_or("");
  if (!path.starts_with('/') || path.starts_with("/_control/"))
    throw std::invalid_argument("path must start with / and not be a control path");
  Override result;
  result.status = integer("status", 100, 599);
  result.body = text_field("body").value_or("");
  // The default type depends on the path, so the path has to be read first.
  result.content_type = text_field("content_type")
                            .value_or(path.starts_with("/packages/") ? "application/octet-stream" : "application/json");
  result.delay_ms = integer("delay_ms", 0, 600'000).value_or(0);
  // At least 1, because apply_override decrements the count before comparing it with 0.
  result.remaining = integer("times", 1, 1'000'000).value_or(1);
  return result;
}

// Follows the same rules as parse_override: unknown fields, wrong types and values out of range
// throw, and control() turns that into a 400.
Fault parse_fault(const std::string& text) {
  const json request = json::parse(text, nullptr, false);
  if (!request.is_object()) throw std::invalid_argument("the body must be a JSON object");
  for (const auto& [name, value] : request.items())
    if (name != "mode" && name != "stall_ms" && name != "piece_ms" && name != "times")
      throw std::invalid_argument("unknown field " + name);
  if (!request.contains("mode") || !request["mode"].is_string()) throw std::invalid_argument("mode must be a string");
  Fault fault;
  fault.mode = parse_fault_mode(request["mode"].get<std::string>());
  const auto integer = [&](const char* name, long long low, long long high) -> std::optional<int> {
    if (!request.contains(name)) return std::nullopt;
    const json& value = request[name];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
      throw std::invalid_argument(fmt::format("{} must be an integer from {} to {}", name, low, high));
    return value.get<int>();
  };
  fault.stall_ms = integer("stall_ms", 0, 600'000);
  // A wait that the chosen mode would ignore is refused rather than accepted without effect.
  if (fault.stall_ms && fault.mode != FaultMode::stall) throw std::invalid_argument("stall_ms is for the stall mode");
  fault.piece_ms = integer("piece_ms", 0, 60'000);
  if (fault.piece_ms && fault.mode != FaultMode::slow) throw std::invalid_argument("piece_ms is for the slow mode");
  fault.remaining = integer("times", 1, 1'000'000).value_or(1);
  return fault;
}

// Whether binding 127.0.0.1:`port` fails because someone else holds it (the
// HTTP library reports only that it could not bind).
bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing is known, so the caller falls back to its general message.
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is read right after the bind, before close can change it. Other bind errors, such as
  // missing permission for a low port, do not count as taken.
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

// The socket of this process connected to 127.0.0.1:`peer_port`, found among
// the open descriptors (the HTTP library does not hand it out). Linux only:
// elsewhere the reset fault ends the connection in order.
std::optional<int> client_socket(int peer_port) {
  // Where this folder does not exist, opendir fails and the caller finds no socket.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return std::nullopt;
  std::optional<int> found;
  while (const dirent* entry = ::readdir(fds)) {
    // "." and ".." would convert to 0, a real descriptor number, hence the test for a leading dot
    // below.
    const int fd = std::atoi(entry->d_name);
    struct stat info {};
    if (entry->d_name[0] == '.' || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in peer{};
    // getpeername overwrites the size, so it is set anew for each descriptor.
    socklen_t size = sizeof peer;
    // The listening socket has no peer, so getpeername fails for it and it is passed over.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    // The port arrives in network byte order and is converted before comparing; the address is
    // compared in network order on both sides.
    if (ntohs(peer.sin_port) == peer_port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      found = fd;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Resets the client's connection (RST, no TLS close_notify first) once the
// client has acknowledged every byte sent so far: a reset drops whatever is
// still queued, and the client is to see the body break off, not the head.
// A TCP socket "connected" to AF_UNSPEC is disconnected abortively, and its
// descriptor stays valid for the HTTP library to close later.
void reset_connection(int peer_port) {
  if (const auto fd = client_socket(peer_port)) {
#if defined(SIOCOUTQ)
    // Bytes sent but not yet acknowledged by the client. The wait is at most 1000 rounds of 2 ms,
    // about 2 seconds, and ends early when the count reaches 0 or the query fails.
    int unacknowledged = 0;
    for (int i = 0; i < 1000 && ::ioctl(*fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(*fd, &unspecified, sizeof unspecified);
  }
}

// 5,368,709,120 bytes. The shift is done in size_t because the result does not fit a 32-bit int.
constexpr std::size_t kHugeLength = std::size_t{5} << 30;
constexpr std::size_t kPieceBytes = 16 * 1024;
// A 1 MiB package is 64 pieces, so by default a slow download takes at least 3.2 seconds.
constexpr int kSlowPieceMs = 50;

// Holds the state the routes share and answers the requests. Handlers run on the server's threads,
// so what can change is guarded by mutex_, apart from the atomic port. A request first passes
// apply_override, then its route; package downloads also ask take_fault whether to fail. Waits go
// through stopped_, so that stop() can end them early. The service must outlive the server, whose
// handlers keep a pointer to it.
class VendorService {
 public:
  VendorService(fs::path extension_dir, const std::string& version, fs::path updates_dir,
                std::optional<FaultMode> standing_fault, std::optional<MinisignSigner> signer)
      : extension_dir_(std::move(extension_dir)), updates_dir_(std::move(updates_dir)), signer_(std::move(signer)) {
    // Only the mode is set, so a standing stall lasts until the service stops and a standing slow
    // download uses the default wait.
    if (standing_fault) standing_fault_ = Fault{.mode = *standing_fault};
    // Builds the first package, so an extension folder that cannot be packed makes construction
    // fail before any port is opened.
    set_version(version);
  }

  // The port is known only after binding, which comes after construction. It must be set before
  // the server listens, or config() would announce port 0.
  void set_port(int port) { port_ = port; }

  // Builds (and signs) the package for `version` before switching to it,
  // so requests never see a version whose package is missing. A package
  // altered for a test keeps this signature of the unaltered one.
  void set_version(const std::string& version) {
    // Version changes run one at a time. Building happens under this lock alone, so requests are
    // still answered from the old package meanwhile; if building or signing throws, the old
    // version stays.
    std::lock_guard building(build_mutex_);
    auto package = std::make_shared<const std::string>(build_zxp(extension_dir_, version));
    std::shared_ptr<const std::string> signature;
    if (signer_) signature = std::make_shared<const std::string>(signer_->sign(*package, trusted_comment(version)));
    // Version, package and signature change under one lock, so a request sees all three old or all
    // three new. This lock is taken after build_mutex_; the reverse order elsewhere could
    // deadlock.
    std::lock_guard lock(mutex_);
    version_ = version;
    package_ = std::move(package);
    signature_ = std::move(signature);
  }

  void stop() {
    {
      // The flag changes under the mutex the waiters use, so a thread that has just tested it
      // cannot miss the notification.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
  }

  void install(httplib::Server& server) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // The size is that of the stored body, so packages streamed by send_pieces show 0 bytes.
      fmt::print(stderr, "vendor: {} {} -> {} ({} bytes)\n", req.method, req.target, res.status, res.body.size());
    });
    // Runs before route matching, so an override can also answer a path that has no route.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return apply_override(req, res);
    });
    server.Get("/api/v2/config/", [this](const httplib::Request& req, httplib::Response& res) { config(req, res); });
    server.Get(R"(/packages/foldmix-(.+)\.zxp)",
               [this](const httplib::Request& req, httplib::Response& res) { package(req, res); });
    // A route pattern has to match the whole path, so a .minisig address does not fall to the
    // package route above.
    server.Get(R"(/packages/foldmix-(.+)\.zxp\.minisig)",
               [this](const httplib::Request& req, httplib::Response& res) { package_signature(req, res); });
    server.Get(R"(/plugin-installer/([A-Za-z0-9._-]+))",
               [this](const httplib::Request& req, httplib::Response& res) { update_file(req, res); });
    server.Post("/_control/version", [this](const httplib::Request& req, httplib::Response& res) {
      control(req, res, [&] {
        // An invalid version throws before set_version is reached, so the current one remains.
        const std::string version = trimmed(req.body);
        if (!valid_version(version)) throw std::invalid_argument("not a version: " + version);
        set_version(version);
      });
    });
    server.Post("/_control/next", [this](const httplib::Request& req, httplib::Response& res) {
      control(req, res, [&] {
        std::string path;
        // Parsed before the lock is taken: a bad body changes nothing and holds up no other
        // request.
        Override next = parse_override(req.body, path);
        std::lock_guard lock(mutex_);
        // Replaces an override still pending for this path, along with its remaining count.
        overrides_[path] = std::move(next);
      });
    });
    server.Post("/_control/fault", [this](const httplib::Request& req, httplib::Response& res) {
      control(req, res, [&] {
        Fault next = parse_fault(req.body);
        std::lock_guard lock(mutex_);
        // One fault can be pending at a time; a new one replaces it even if downloads were left.
        next_fault_ = next;
      });
    });
    // The standing fault from --fault and the current version are left as they are.
    server.Post("/_control/reset", [this](const httplib::Request& req, httplib::Response& res) {
      control(req, res, [&] {
        std::lock_guard lock(mutex_);
        overrides_.clear();
        next_fault_.reset();
      });
    });
  }

 private:
  // Unhandled lets the request go on to its usual route; Handled ends it with the answer set here.
  httplib::Server::HandlerResponse apply_override(const httplib::Request& req, httplib::Response& res) {
    using Result = httplib::Server::HandlerResponse;
    std::unique_lock lock(mutex_);
    const auto found = overrides_.find(req.path);
    if (found == overrides_.end()) return Result::Unhandled;
    // A copy, because the entry may be erased on the next line, or changed by another request
    // while the wait below has released the lock.
    const Override next = found->second;
    // With "times" 2, the first request leaves 1 and the second reaches 0 and removes the entry.
    // Counting before the delay keeps simultaneous requests from sharing one use.
    if (--found->second.remaining == 0) overrides_.erase(found);

    // The wait releases the mutex, so other requests go on. Stopping cuts the delay short, and the
    // request is still answered.
    stopped_.wait_for(lock, std::chrono::milliseconds(next.delay_ms), [this] { return stopping_; });
    if (!next.status) return Result::Unhandled;
    res.status = *next.status;
    res.set_content(next.body, next.content_type.c_str());
    return Result::Handled;
  }

  void config(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") != "foldmix_plugin") {
      res.status = 404;
      res.set_content(json{{"code", 404}, {"msg", "unknown key"}, {"data", nullptr}}.dump(), "application/json");
      return;
    }
    // Held across both uses of version_, so the version and the package address in one answer
    // agree.
    std::lock_guard lock(mutex_);
    const json data{{"version", version_},
                    {"zxp", fmt::format("https://127.0.0.1:{}{}", port_, package_path(version_))}};
    res.set_content(json{{"code", 200}, {"msg", "ok"}, {"data", data}}.dump(), "application/json");
  }

  // Takes its own reference to the package under the lock and serves from that, so a version
  // change during a download does not affect it. A version other than the current one gets 404.
  void package(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const std::string> package;
    {
      std::lock_guard lock(mutex_);
      if (req.matches[1] == version_) package = package_;
    }
    if (!package) {
      res.status = 404;
      return;
    }
    // A loop, once started, goes on whatever else was asked for.
    if (req.has_param("hop")) return redirect_to_itself(req, res);
    // Requests with a hop have already returned, so a whole redirect loop uses up one of the
    // fault's "times".
    if (const auto fault = take_fault()) return serve_with_fault(*fault, req, res, std::move(package));
    res.set_content(*package, "application/octet-stream");
  }

  // Without a signing key there is no signature: 404.
  void package_signature(const httplib::Request& req, httplib::Response& res) {
    // As in package(), the reference keeps the signature alive after the lock is released.
    std::shared_ptr<const std::string> signature;
    {
      std::lock_guard lock(mutex_);
      if (req.matches[1] == version_) signature = signature_;
    }
    if (!signature) {
      res.status = 404;
      return;
    }
    res.set_content(*signature, "text/plain");
  }

  // Decides the fault of one download and counts it. A pending fault takes precedence; once it has
  // run out, the standing one, if there is one, applies again.
  std::optional<Fault> take_fault() {
    std::lock_guard lock(mutex_);
    if (!next_fault_) return standing_fault_;
    // Copied before the count drops, since the reset on the next line destroys the original.
    const Fault fault = *next_fault_;
    if (--next_fault_->remaining == 0) next_fault_.reset();
    return fault;
  }

  // The lambdas run after this method has returned, while the body is being sent, so they capture
  // the fault and the numbers by value.
  void serve_with_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                        std::shared_ptr<const std::string> package) {
    // Must equal the half computed in send_pieces, which ends a piece exactly there; stall relies
    // on meeting that offset.
    const std::size_t half = package->size() / 2;
    switch (fault.mode) {
      case FaultMode::redirect_loop: return redirect_to_itself(req, res);
      case FaultMode::huge_length:
        // Nothing stops it early: the whole package goes out, and the connection ends there
        // because the announced length is not reached.
        return send_pieces(res, kHugeLength, package, [](std::size_t) { return true; });
      case FaultMode::stall:
        return send_pieces(res, package->size(), package, [this, half, fault](std::size_t offset) {
          // True for one piece only. A fault without stall_ms holds here until stop().
          if (offset == half) hold(fault.stall_ms);
          return true;
        });
      case FaultMode::slow:
        return send_pieces(res, package->size(), package, [this, fault](std::size_t) {
          hold(fault.piece_ms.value_or(kSlowPieceMs));
          // Checked after the wait, which stopping cuts short, so a slow download does not delay
          // the shutdown.
          return !stopping();
        });
      case FaultMode::reset: {
        const int peer_port = req.remote_port;
        return send_pieces(res, package->size(), package, [half, peer_port](std::size_t offset) {
          // The first half is sent in full; the reset comes at the first offset of the second
          // half, and false then ends the body.
          if (offset < half) return true;
          reset_connection(peer_port);
          return false;
        });
      }
    }
  }

  // Redirects to the same package address with a hop count, so that each
  // answer is a new address to a client that remembers where it has been.
  void redirect_to_itself(const httplib::Request& req, httplib::Response& res) {
    // No hop gives 1, hop=1 gives 2, and so on. The path carries no query, so the old count is
    // replaced, not appended to.
    const int hop = req.has_param("hop") ? std::atoi(req.get_param_value("hop").c_str()) + 1 : 1;
    res.set_redirect(fmt::format("{}?hop={}", req.path, hop), 302);
  }

  // Streams `package` as a body of `length` bytes in pieces, asking
  // `go_on(offset)` before each piece; the connection is closed when it says
  // no or when the package ends before `length`.
  template <typename GoOn>
  void send_pieces(httplib::Response& res, std::size_t length, std::shared_ptr<const std::string> package,
                   GoOn go_on) {
    const std::size_t half = package->size() / 2;
    // The provider owns a reference to the package, which keeps the bytes alive until the body is
    // finished, even if the version changes meanwhile.
    res.set_content_provider(length, "application/octet-stream",
                             [package, half, go_on](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The end of the package is tested first, so go_on is never asked
                               // about an offset past the data.
                               if (offset >= package->size() || !go_on(offset)) return false;
                               // Pieces end at the half, so that go_on sees it.
                               const std::size_t end = offset < half ? half : package->size();
                               // For 100,000 bytes the half is 50,000: pieces start at 0, 16,384,
                               // 32,768 and 49,152, the last of them cut to 848 bytes, and the
                               // next starts at 50,000.
                               const std::size_t piece = std::min(kPieceBytes, end - offset);
                               return sink.write(package->data() + offset, piece);
                             });
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Waits `ms` milliseconds, or until the service stops.
  void hold(std::optional<int> ms) {
    // The wait gives up the mutex, so a held download does not block other requests. If the
    // service is already stopping, it returns at once.
    std::unique_lock lock(mutex_);
    if (ms)
      stopped_.wait_for(lock, std::chrono::milliseconds(*ms), [this] { return stopping_; });
    else
      stopped_.wait(lock, [this] { return stopping_; });
  }

  // The installer's own updates: files of the updates folder by plain name;
  // without a folder the manifest answers 204 (no update).
  void update_file(const httplib::Request& req, httplib::Response& res) {
    // The route's pattern admits no slash, so the name is a single path component; the test for a
    // leading dot also rules out "..".
    const std::string name = req.matches[1];
    if (updates_dir_.empty() || name.starts_with('.')) {
      // Without a folder, latest.json gets 204 and other names 404. With one, a name starting with
      // a dot gets 404.
      res.status = name == "latest.json" && updates_dir_.empty() ? 204 : 404;
      return;
    }
    std::ifstream file(updates_dir_ / name, std::ios::binary);
    if (!file) {
      // A folder without a manifest also means no update, while a missing archive is an error.
      res.status = name == "latest.json" ? 204 : 404;
      return;
    }
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    res.set_content(body, name.ends_with(".json") ? "application/json" : "application/octet-stream");
  }

  // Runs a control action for a loopback caller: 204 when done, 400 with
  // the reason when the request was wrong.
  template <typename Action>
  void control(const httplib::Request& req, httplib::Response& res, Action action) {
    // Tested before the action runs, so a refused caller changes nothing.
    if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
      res.status = 403;
      return;
    }
    try {
      action();
      res.status = 204;
    } catch (const std::exception& error) {
      // Covers whatever the action throws, so a package that fails to build is reported as 400 as
      // well.
      res.status = 400;
      res.set_content(std::string(error.what()) + "\n", "text/plain");
    }
  }

  const fs::path extension_dir_;
  const fs::path updates_dir_;
  const std::optional<MinisignSigner> signer_;
  std::atomic<int> port_ = 0;
  // Serialises set_version; taken before mutex_.
  std::mutex build_mutex_;
  // Guards the members declared below it. It is held briefly, not while a package is built or a
  // body is sent.
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::string version_;
  // Replaced as a whole and never modified, so downloads can read it without the lock.
  std::shared_ptr<const std::string> package_;
  std::shared_ptr<const std::string> signature_;  // none without a signing key
  std::map<std::string, Override> overrides_;
  std::optional<Fault> standing_fault_;
  std::optional<Fault> next_fault_;
};

// Writes to a neighbouring file and renames it, which replaces the target in one step because both
// are in the same folder.
void write_port_file(const std::string& file, int port) {
  const std::string partial = file + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << port << '\n';
    // Also catches a file that could not be opened, since the stream is then already in a failed
    // state. The inner block closes the file before the rename.
    if (!out.flush()) throw std::runtime_error("cannot write " + partial);
  }
  fs::rename(partial, file);  // readers never see half a number
}

int run(const Options& options) {
  // Checked here because the constructor passes the version straight to set_version.
  if (!valid_version(options.version)) throw std::invalid_argument("not a version: " + options.version);

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::optional<MinisignSigner> signer;
  if (!options.extension_key.empty()) signer.emplace(options.extension_key);
  // Declared before the server so that it is destroyed after it; the server's handlers point to
  // the service.
  VendorService service(options.extension_dir, options.version, options.updates_dir, options.fault,
                        std::move(signer));
  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) throw std::runtime_error("cannot load the certificate or key");
  service.install(server);

  // Both branches yield the bound port, or a value that is not positive on failure.
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  // Probed only after a failed bind to a given port, to choose the clearer message.
  if (port <= 0 && options.port != 0 && port_taken(options.port))
    throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: another program already listens there",
                                         options.port));
  if (port <= 0) throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
  service.set_port(port);

  std::atomic<bool> listen_failed = false;
  std::thread listener([&] {
    // Blocks until the server stops. The flag is set before the signal is sent, so the main thread
    // finds it when it wakes.
    if (!server.listen_after_bind()) listen_failed = true;
    kill(getpid(), SIGTERM);  // wakes sigwait when the server ends by itself
  });
  while (!server.is_running() && !listen_failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Comes after the wait for the server to run, so a script can treat the file's appearance as the
  // sign to connect.
  if (!options.port_file.empty()) write_port_file(options.port_file, port);
  fmt::print(stderr, "vendor: listening on https://127.0.0.1:{} (version {})\n", port, options.version);

  int received = 0;
  // A signal that arrived earlier is still pending because it is blocked, so it is not lost and
  // this returns at once.
  sigwait(&stop_signals, &received);
  // Held downloads and delayed answers are released first; otherwise the join below could wait for
  // them without end.
  service.stop();
  server.stop();
  listener.join();
  fmt::print(stderr, "vendor: stopped\n");
  // An orderly stop gives 0, and a server that failed to listen gives 1.
  return listen_failed ? 1 : 0;
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 for a failure while starting or running, 0 after help or an
// orderly stop.
int main(int argc, char** argv) {
  std::optional<Options> options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    fmt::print(stderr, "foldmix-vendor-service: {}\n{}", error.what(), kUsage);
    return 2;
  }
  if (!options) {
    fmt::print("{}", kUsage);
    return 0;
  }
  try {
    return run(*options);
  } catch (const std::exception& error) {
    // No usage text here: the arguments were readable, and the reason lies in the files, the port
    // or the package.
    fmt::print(stderr, "foldmix-vendor-service: {}\n", error.what());
    return 1;
  }
}
