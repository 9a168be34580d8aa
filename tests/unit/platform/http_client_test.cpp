// The HTTP client against servers on 127.0.0.1: bodies in memory and in
// files, statuses whose body is left unread, redirects and the protocols they
// may use, certificate checks and where trust may come from.

#include "platform/http.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <optional>

namespace foldmix::platform {

// How a failure shows in a test's message.
std::ostream& operator<<(std::ostream& out, const HttpFailure& failure) {
  // The kind is an enumeration, so it is printed as its number. The operator sits in the type's
  // own namespace because argument-dependent lookup must find it when an assertion streams
  // response.error().
  return out << "failure (kind " << static_cast<int>(failure.kind) << ", status " << failure.status
             << "): " << failure.detail;
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Bytes that differ from one position to the next, so a reordered or
// repeated piece shows.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Modulo 256 the product steps by 239 per position and would repeat after 256 bytes. The i / 251
  // term adds one every 251 bytes and breaks that cycle: position 0 gives 0, position 1 gives 239,
  // but position 256 gives 1 rather than 0. The result depends only on the position, so a test can
  // rebuild what a route sent without keeping a copy.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return bytes;
}

std::string query_value(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Certificates shared by the suite: a trusted CA with a certificate for
// 127.0.0.1, the same CA's certificate for another name, and a CA the
// client is never told about.
struct Pki {
  // Declaration order matters here: both authorities are built from dir.path(), and the
  // certificates below are issued by those authorities. Destruction runs the other way, so the
  // directory goes last.
  testing::TempDir dir;
  testing::TestCa trusted{dir.path(), "trusted-ca"};
  testing::TestCa stranger{dir.path(), "stranger-ca"};
  testing::ServerCert local = trusted.issue("local", "DNS:localhost,IP:127.0.0.1");
  testing::ServerCert other_name = trusted.issue("other-name", "DNS:other.invalid");
  // Carries the same names as local, so the issuer is the only reason a client can have to reject
  // it.
  testing::ServerCert unknown_issuer = stranger.issue("unknown-issuer", "DNS:localhost,IP:127.0.0.1");
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture of the suite is built. The fixture's https_ member reads
  // pki_ in its initializer, so the certificates cannot be made in a per-test SetUp.
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  static HttpOptions trusting() { return HttpOptions{.extra_ca_file = pki_->trusted.cert_file()}; }

  // Starts `server` with routes for the common cases.
  static testing::TestServer& serve(testing::TestServer& server) {
    // The routes are added to whatever the server already holds, and the same set serves both the
    // https and the plain http servers.
    auto& routes = server.server();
    routes.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pattern_bytes(std::stoul(req.matches[1])), "application/octet-stream");
    });
    routes.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoul(req.matches[1]);
      // The provider is called again with a growing offset until it calls done(). A body of 25000
      // bytes goes out as 10000, 10000 and 5000, and the fourth call ends it. The lambda owns its
      // copy of the body because it runs after this handler has returned.
      res.set_chunked_content_provider("application/octet-stream",
                                       [body = pattern_bytes(size)](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset < body.size()) {
                                           const std::size_t piece = std::min<std::size_t>(body.size() - offset, 10000);
                                           return sink.write(body.data() + offset, piece);
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    // /hops/N redirects N times before answering.
    routes.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The number in the path counts the redirects still to come: /hops/2 leads to /hops/1, then
      // to /hops/0, which answers 200.
      const int left = std::stoi(req.matches[1]);
      if (left == 0) res.set_content("arrived", "text/plain");
      else res.set_redirect("/hops/" + std::to_string(left - 1));
    });
    routes.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("url"), 307);
    });
    // The client's side of the connection the request came on.
    routes.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // Two connections open at the same time from one address to the same server have different
      // ports, so an equal number on a later request shows the connection was reused.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // Announces 100000 bytes, sends half and hangs up.
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends 50000 bytes. The second
                                 // arrives at offset 50000, and returning false aborts the
                                 // response, leaving the client 50000 bytes short of the announced
                                 // length.
                                 if (offset >= 50000) return false;
                                 const std::string piece(50000, 'c');
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    // Starting comes last, so every route is in place before a request can arrive. A test that
    // needs a route of its own has to add it before calling serve.
    server.start();
    return server;
  }

  // Built anew for each test but not listening until serve is called, so a test can still add
  // routes to it.
  testing::TestServer https_{pki_->local};
  testing::TempDir files_;

  static Pki* pki_;
};

Pki* HttpClientTest::pki_ = nullptr;

TEST(HttpStatusText, StandardCodesHaveTheirReasonPhrase) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {1000, "1000 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
  EXPECT_EQ(reason_phrase(100), "Continue");
  // For an unknown code the phrase alone is empty; the placeholder text appears only in
  // status_text.
  EXPECT_EQ(reason_phrase(599), "");
}

TEST_F(HttpClientTest, GetKeepsASuccessfulBodyInMemory) {
  serve(https_);
  auto response = HttpClient(trusting()).get(https_.url("/hello"), 1024);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
}

TEST_F(HttpClientTest, GetRefusesABodyOverItsLimit) {
  serve(https_);
  struct Case {
    std::string path;
    std::size_t limit;
    std::optional<std::string> error;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not, and an empty body
  // passes a limit of 0.
  const Case cases[] = {
      {"/bytes/1000", 1000, std::nullopt},
      {"/bytes/1001", 1000, "the response body is larger than the limit of 1000 bytes"},
      // Without a length announced the limit is met while reading.
      {"/chunked/1000", 1000, std::nullopt},
      {"/chunked/25000", 1000, "the response body is larger than the limit of 1000 bytes"},
      {"/bytes/0", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = HttpClient(trusting()).get(https_.url(c.path), c.limit);
    if (!c.error) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, 200);
      // Comparing against the limit works because each accepted case asks for a body of exactly
      // that size. A new accepted case with a smaller body would need its own expected size.
      EXPECT_EQ(response->body, pattern_bytes(c.limit));
      continue;
    }
    ASSERT_FALSE(response) << "a body of " << response->body.size() << " bytes";
    EXPECT_EQ(response.error().kind, HttpFailureKind::limit);
    // The status is still reported with the failure, since the headers had arrived before the body
    // was refused.
    EXPECT_EQ(response.error().status, 200);
    EXPECT_EQ(response.error().detail, *c.error);
  }
}

TEST_F(HttpClientTest, OtherStatusesAreReportedWithoutReadingTheBody) {
  const long statuses[] = {404, 500, 599, 300, 403};
  std::map<long, testing::HeldBody> held;
  // Indexing creates the entry for each status before the server starts. The handler then only
  // looks entries up with at(), so the map does not change while the server's threads use it.
  for (long status : statuses) held[status];
  https_.server().Get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int status = std::stoi(req.matches[1]);
    // 64 MiB is far over the limit of 1024 that both calls below pass, so a failure of kind status
    // rather than limit shows that the status is judged first.
    held.at(status).attach(res, status, 64 * 1024 * 1024);
  });
  serve(https_);
  const HttpClient client(trusting());
  for (long status : statuses) {
    SCOPED_TRACE(status);
    const std::string url = https_.url("/status/" + std::to_string(status));
    auto response = client.get(url, 1024);
    ASSERT_FALSE(response) << "a body of " << response->body.size() << " bytes";
    EXPECT_EQ(response.error().kind, HttpFailureKind::status);
    EXPECT_EQ(response.error().status, status);
    EXPECT_EQ(response.error().detail, "");

    const fs::path file = files_.path() / "never-written";
    // The callback must not run at all: a refused status means neither progress nor a file.
    bool progressed = false;
    auto download = client.download(url, file, 1024, [&](const DownloadProgress&) { progressed = true; });
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().kind, HttpFailureKind::status);
    EXPECT_EQ(download.error().status, status);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(progressed);

    // The server was still holding both bodies back when the client returned.
    EXPECT_EQ(held.at(status).sent(), 0u);
    // Has to follow the check on sent(), because a body let go earlier could already have been
    // counted there.
    held.at(status).release();
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTen) {
  serve(https_);
  // /hops/10 takes exactly ten redirects, the last one allowed; /hops/11 below needs one more and
  // fails as a transport error with libcurl's own message.
  auto ten = HttpClient(trusting()).get(https_.url("/hops/10"), 1024);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = HttpClient(trusting()).get(https_.url("/hops/11"), 1024);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpFailureKind::transport);
  EXPECT_EQ(eleven.error().detail, "Maximum (10) redirects followed");
}

TEST_F(HttpClientTest, RedirectsMayOnlyLeadToHttpOrHttps) {
  serve(https_);
  // Made without a certificate, this server speaks plain http.
  testing::TestServer plain;
  serve(plain);
  const std::string to_plain = https_.url("/to?url=" + query_value(plain.url("/hello")));

  // Plain http is allowed unless the caller asks for https only.
  auto allowed = HttpClient(trusting()).get(to_plain, 1024);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->body, "hello");

  HttpOptions https_only = trusting();
  https_only.https_only = true;
  struct Refused {
    std::string url;
    HttpOptions options;
    std::string error;
  };
  // The first two cases use the ordinary options, so file and ftp are refused even when https_only
  // is off. The last two show that https_only covers both a redirect's target and the URL the
  // caller passes in.
  const Refused refused[] = {
      {https_.url("/to?url=file:///etc/passwd"), trusting(), R"(Protocol "file" not supported or disabled in libcurl)"},
      {https_.url("/to?url=ftp://127.0.0.1/x"), trusting(), R"(Protocol "ftp" not supported or disabled in libcurl)"},
      {to_plain, https_only, R"(Protocol "http" not supported or disabled in libcurl)"},
      {plain.url("/hello"), https_only, R"(Protocol "http" not supported or disabled in libcurl)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    auto response = HttpClient(c.options).get(c.url, 1024);
    ASSERT_FALSE(response) << "status " << response->status << " body " << response->body;
    EXPECT_EQ(response.error().kind, HttpFailureKind::transport);
    EXPECT_EQ(response.error().detail, c.error);
  }
}

TEST_F(HttpClientTest, ServerCertificatesAreAlwaysVerified) {
  struct Case {
    std::string name;
    testing::ServerCert cert;
    HttpOptions options;
    std::string error;
  };
  // Each case spoils one thing only: the issuer, the client's trust, or the name. In the last one
  // the issuer is trusted, but the certificate names other.invalid while the URL says 127.0.0.1.
  const Case cases[] = {
      {"issuer unknown to the client", pki_->unknown_issuer, trusting(),
       "SSL certificate problem: unable to get local issuer certificate"},
      {"no extra CA given", pki_->local, HttpOptions{},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"certificate for another name", pki_->other_name, trusting(),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server(c.cert);
    serve(server);
    auto response = HttpClient(c.options).get(server.url("/hello"), 1024);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().detail, c.error);
  }
}

// The trust is named in a child's environment; the server runs there too.
TEST_F(HttpClientTest, TrustFromTheEnvironmentIsIgnored) {
  // SSL_CERT_FILE and CURL_CA_BUNDLE both name the authority that signed the server's certificate,
  // so a client that honoured either would return "fetched". The result comes back as text and is
  // asserted in the parent.
  const std::string outcome = testing::in_child_with_environment(
      {{"SSL_CERT_FILE", pki_->trusted.cert_file().string()},
       {"SSL_CERT_DIR", pki_->dir.path().string()},
       {"CURL_CA_BUNDLE", pki_->trusted.cert_file().string()}},
      [&]() -> std::string {
        testing::TestServer server(pki_->local);
        serve(server);
        auto response = HttpClient().get(server.url("/hello"), 1024);
        return response ? "fetched" : response.error().detail;
      });
  EXPECT_EQ(outcome, "SSL certificate problem: unable to get local issuer certificate");
}

TEST_F(HttpClientTest, AnExtraCaFileMayHoldSeveralCertificates) {
  serve(https_);
  testing::TestServer stranger(pki_->unknown_issuer);
  serve(stranger);
  const fs::path bundle = files_.path() / "bundle.pem";
  {
    // The enclosing block closes the stream, so the bundle is completely written before a client
    // can read it.
    std::ofstream out(bundle, std::ios::binary);
    out << "comment lines around PEM blocks are allowed\n"
        << testing::file_text(pki_->stranger.cert_file()) << testing::file_text(pki_->trusted.cert_file());
  }
  const HttpClient client(HttpOptions{.extra_ca_file = bundle});
  // One client must reach both servers, whose certificates come from different authorities.
  // Loading only the first block of the bundle would fail on https_, whose authority stands
  // second.
  for (const auto* server : {&https_, &stranger}) {
    auto response = client.get(server->url("/hello"), 1024);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "hello");
  }
}

// The connection a request to /port came on, as the server saw it.
std::string connection_of(const HttpClient& client, const testing::TestServer& server) {
  // Returns the port as text, or a text starting with "failed". Callers must rule out the failure
  // first, because two identical failure texts would compare equal and look like a reused
  // connection.
  auto response = client.get(server.url("/port"), 64);
  if (!response) return "failed: " + response.error().detail;
  return response->body;
}

TEST_F(HttpClientTest, ALaterRequestToTheSameServerReusesTheConnection) {
  serve(https_);
  const HttpClient client(trusting());
  const std::string first = connection_of(client, https_);
  ASSERT_THAT(first, Not(StartsWith("failed")));
  EXPECT_EQ(connection_of(client, https_), first);
  // A download, and the client's https-only copy, take it up as well.
  const fs::path file = files_.path() / "hello.txt";
  auto downloaded = client.download(https_.url("/hello"), file, 1024);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // Getting the same port means the copy draws on the connections of the client it was made from
  // instead of opening its own.
  EXPECT_EQ(connection_of(client.https_only(), https_), first);
}

TEST_F(HttpClientTest, EachClientHasConnectionsOfItsOwn) {
  serve(https_);
  // This client stays alive through the whole test, so its connection can still be open when the
  // next one is made and a wrongly shared one would show as the same port.
  const HttpClient trusting_client(trusting());
  const std::string kept_open = connection_of(trusting_client, https_);
  ASSERT_THAT(kept_open, Not(StartsWith("failed")));
  const std::string other = connection_of(HttpClient(trusting()), https_);
  ASSERT_THAT(other, Not(StartsWith("failed")));
  EXPECT_NE(other, kept_open);
  // Whatever another client left open, a client without that trust still
  // has the certificate checked.
  auto untrusting = HttpClient().get(https_.url("/port"), 64);
  ASSERT_FALSE(untrusting);
  EXPECT_EQ(untrusting.error().detail, "SSL certificate problem: unable to get local issuer certificate");
}

TEST_F(HttpClientTest, AnUnusableExtraCaFileFailsTheRequest) {
  serve(https_);
  const fs::path missing = files_.path() / "missing.pem";
  const fs::path empty = files_.path() / "empty.pem";
  const fs::path damaged = files_.path() / "damaged.pem";
  // The temporary stream is destroyed at the end of the statement, so the file is closed and
  // complete before any client opens it.
  std::ofstream(empty) << "no certificates here\n";
  std::ofstream(damaged) << "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  const std::pair<fs::path, std::string> cases[] = {
      {missing, "cannot load the extra CA certificates from " + missing.string() + ": No such file or directory"},
      {empty, "cannot load the extra CA certificates from " + empty.string() + ": the file holds no PEM certificate"},
      {damaged, "cannot load the extra CA certificates from " + damaged.string() + ": error:"},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(file);
    // An unusable file does not make the constructor throw; the error comes out of the request, as
    // a transport failure, although the server itself is reachable.
    auto response = HttpClient(HttpOptions{.extra_ca_file = file}).get(https_.url("/hello"), 1024);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpFailureKind::transport);
    // Only the start is compared, because for the damaged file the text after "error:" comes from
    // the TLS library.
    EXPECT_THAT(response.error().detail, StartsWith(error));
  }
}

TEST_F(HttpClientTest, AConnectionThatCannotBeMadeIsDescribed) {
  const int port = testing::closed_port();
  auto response = HttpClient().get("https://127.0.0.1:" + std::to_string(port) + "/", 1024);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailureKind::transport);
  // Only the address and port are looked for, so the rest of the connection error may be worded
  // differently.
  EXPECT_THAT(response.error().detail, HasSubstr("127.0.0.1 port " + std::to_string(port)));

  // The bracket that opens an IPv6 address is never closed, so the URL cannot be parsed. The test
  // asks only for some explanation, not for a particular text.
  auto malformed = HttpClient().get("https://[not an address/", 1024);
  ASSERT_FALSE(malformed);
  EXPECT_FALSE(malformed.error().detail.empty());
}

TEST_F(HttpClientTest, DownloadStreamsTheBodyIntoTheFileWithProgress) {
  serve(https_);
  // The odd 17 bytes keep the size from being a multiple of a usual buffer size, so a lost or
  // repeated final piece would show. The same value is passed as the limit, which a download may
  // therefore reach exactly.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  for (const std::string kind : {"bytes", "chunked"}) {
    SCOPED_TRACE(kind);
    const fs::path file = files_.path() / ("package-" + kind);
    // The file exists beforehand, so the comparison below also shows that a download replaces old
    // contents instead of adding to them.
    std::ofstream(file) << "old contents, longer than nothing";
    std::vector<DownloadProgress> seen;
    auto response = HttpClient(trusting()).download(https_.url("/" + kind + "/" + std::to_string(kSize)), file, kSize,
                                                    [&](const DownloadProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two bodies of 3
    // MiB.
    EXPECT_TRUE(testing::file_text(file) == pattern_bytes(kSize)) << "file differs from the body";

    ASSERT_GT(seen.size(), 1u);
    // Progress counts the total so far and must rise with every call, so a report that repeats the
    // previous count fails as well.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].received, seen[i - 1].received);
    EXPECT_EQ(seen.back().received, kSize);
    // A total is known only when the response announces its length. The chunked route does not, so
    // each of its reports must leave the total empty.
    const std::optional<std::uint64_t> total = kind == "bytes" ? std::optional<std::uint64_t>(kSize) : std::nullopt;
    for (const auto& p : seen) EXPECT_EQ(p.total, total);
  }
}

TEST_F(HttpClientTest, ADownloadThatBreaksOffLeavesNoFile) {
  serve(https_);
  struct Case {
    std::string name;
    std::string path;
    fs::path file;
    ProgressCallback progress;
    HttpFailureKind kind;
    std::string error;
    // 1 MiB is well above the 100000 bytes /cut announces and the 5000 of /bytes/5000, so the
    // limit plays no part except in the two cases that set it to 4999.
    std::uint64_t max_bytes = 1 << 20;
  };
  const std::string over_limit = "the response body is larger than the limit of 4999 bytes";
  const fs::path unwritable = files_.path() / "no-such-folder" / "package";
  // The cases differ in where the download stops: in the transfer, on creating the file, in the
  // callback, and at the limit. An exception from the callback does not reach the caller; it
  // becomes a failure of kind body carrying the exception's text.
  const Case cases[] = {
      {"connection lost", "/cut", files_.path() / "cut", {}, HttpFailureKind::body,
       "transfer closed with 50000 bytes remaining to read"},
      {"folder missing", "/hello", unwritable, {}, HttpFailureKind::write,
       "cannot create " + unwritable.string() + ": No such file or directory"},
      {"progress callback throws", "/bytes/5000", files_.path() / "thrown",
       [](const DownloadProgress&) { throw std::runtime_error("the user cancelled"); }, HttpFailureKind::body,
       "the user cancelled"},
      // Announced: stopped before the file is made; unannounced: where it runs past.
      {"announced over the limit", "/bytes/5000", files_.path() / "announced", {}, HttpFailureKind::limit, over_limit,
       4999},
      {"runs past the limit", "/chunked/5000", files_.path() / "endless", {}, HttpFailureKind::limit, over_limit, 4999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = HttpClient(trusting()).download(https_.url(c.path), c.file, c.max_bytes, c.progress);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind);
    // Every route here answers 200 before anything goes wrong, and that status is kept even when
    // the failure is local, such as a file that cannot be created.
    EXPECT_EQ(response.error().status, 200);
    EXPECT_EQ(response.error().detail, c.error);
    // Holds for each way of failing, including those where part of the body had already arrived,
    // so a caller never finds a partial file under the requested name.
    EXPECT_FALSE(fs::exists(c.file));
  }
}

}  // namespace
}  // namespace foldmix::platform
