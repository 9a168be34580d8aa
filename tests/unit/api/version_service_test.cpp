// The version service client against an HTTPS server on 127.0.0.1: the
// reply's rules, the order of the checks, the exact failure texts and log
// lines, and the fetch_latest_version command.

#include "api/version_service.hpp"
#include "common/build_settings.hpp"
#include "commands/command_table.hpp"
#include "common/text.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "support/sandbox_home.hpp"
#include "support/capture_logger.hpp"
#include "support/child_process.hpp"
#include "support/https_server.hpp"
#include "support/program_version.hpp"
#include "support/temp_dir.hpp"

#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace foldmix::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kFetching = "Fetching latest plugin version from API";

// Compares level and message exactly and pins the target to the API's. Used inside ElementsAre, it
// also makes an extra, missing or reordered log line fail the test.
MATCHER_P2(LogLine, level, message, "") {
  return arg.level == level && arg.target == logging::targets::api && arg.message == message;
}

// The arguments are pasted in as raw JSON, so a string has to bring its own quotes and a member
// can be given a wrong type. For example, code 500, data null and msg "m" in quotes give
// {"code":500,"data":null,"msg":"m"}. The doubled braces are fmt's escape for single ones.
std::string reply(std::string_view code, std::string_view data, std::string_view msg) {
  return fmt::format(R"({{"code":{},"data":{},"msg":{}}})", code, data, msg);
}

constexpr const char* kData = R"({"version":"2.4.1","zxp":"https://cdn.example/plugin-2.4.1.zxp"})";

// Two authorities, of which the client is told to trust just one. Both server certificates carry
// the same names, so the stranger's can be refused for its issuer but not for a host mismatch. The
// order of the members matters: the folder must exist before the authorities that are given its
// path, and they before the certificates they issue; destruction runs the other way round.
struct Pki {
  testing::TempDir dir;
  testing::TestCa trusted{dir.path(), "service-ca"};
  testing::TestCa stranger{dir.path(), "stranger-ca"};
  testing::ServerCert local = trusted.issue("service", "DNS:localhost,IP:127.0.0.1");
  testing::ServerCert unknown_issuer = stranger.issue("impostor", "DNS:localhost,IP:127.0.0.1");
};

class LatestVersionTest : public ::testing::Test {
 protected:
  // Built once and shared by the tests of this suite, which read it without changing it.
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Empties the log, because the tests compare its whole content and not just its last lines.
  void SetUp() override { testing::captured_log().take(); }

  // Serves `body` with `status` at the service's address; any other query
  // is answered 400.
  void serve(testing::TestServer& server) {
    // The handler reads status_ and body_ when a request arrives, not when it is registered. A
    // test can therefore call this once and change body_ between fetches.
    server.server().Get("/api/v2/config/", [this](const httplib::Request& req, httplib::Response& res) {
      // The size check also turns away a request that carries the right key plus another
      // parameter.
      if (req.get_param_value("key") != "foldmix_plugin" || req.params.size() != 1) {
        res.status = 400;
        return;
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Extra routes are registered by the tests before they call serve, so they are in place when
    // the server starts.
    server.start();
  }

  Result<PluginVersionInfo> fetch(const std::string& base) {
    // Adds the trusted authority's certificate for this request; the stranger's is not passed,
    // which the impostor case relies on.
    return fetch_latest_version(base, platform::HttpOptions{.extra_ca_file = pki_->trusted.cert_file()});
  }

  // The failure's text, and that it was logged as an error after the entry line.
  void expect_failure(const Result<PluginVersionInfo>& result, const std::string& text) {
    ASSERT_FALSE(result) << "unexpectedly read version " << result->version;
    EXPECT_EQ(result.error(), text);
    // Taking the lines also clears them, so a test can call this repeatedly and each call sees
    // just the two lines of its own fetch.
    EXPECT_THAT(testing::captured_log().take(),
                ElementsAre(LogLine(logging::Level::Info, kFetching), LogLine(logging::Level::Error, text)));
  }

  testing::TestServer https_{pki_->local};
  int status_ = 200;
  std::string body_;

  static Pki* pki_;
};

Pki* LatestVersionTest::pki_ = nullptr;

TEST_F(LatestVersionTest, ReadsTheLatestVersionIgnoringUnknownMembers) {
  // "code" appears twice inside the unknown member "extra", and "extra" itself appears twice.
  // Neither is an error: the duplicate rule covers the known members in their own object. The
  // known members also come in an unusual order.
  body_ = R"({"extra": {"code": "x", "code": [1, {"data": null}]}, "msg": "ok",
              "data": {"zxp": "https://cdn.example/plugin-2.4.1.zxp", "notes": ["a", {"b": null}], "version": "2.4.1"},
              "code": 200, "extra": 1})";
  serve(https_);
  auto info = fetch(https_.origin());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (PluginVersionInfo{"2.4.1", "https://cdn.example/plugin-2.4.1.zxp"}));
  // The service's "zxp" is given out as "download_url". ordered_json keeps insertion order, so
  // this text also fixes the order of the members.
  EXPECT_EQ(nlohmann::ordered_json(*info).dump(),
            R"({"version":"2.4.1","download_url":"https://cdn.example/plugin-2.4.1.zxp"})");
  EXPECT_THAT(testing::captured_log().take(),
              ElementsAre(LogLine(logging::Level::Info, kFetching),
                          LogLine(logging::Level::Info,
                                  "Latest plugin version: 2.4.1 (download: https://cdn.example/plugin-2.4.1.zxp)")));
}

TEST_F(LatestVersionTest, FollowsRedirects) {
  // The base address may have a path of its own, to which the client appends /api/v2/config/. The
  // redirect target repeats the key, since the ordinary route answers 400 without it.
  https_.server().Get("/moved/api/v2/config/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/v2/config/?key=foldmix_plugin", 301);
  });
  body_ = reply("200", kData, R"("ok")");
  serve(https_);
  auto info = fetch(https_.origin() + "/moved");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->version, "2.4.1");
}

TEST_F(LatestVersionTest, RepliesThatAreUnreadableOrRefuse) {
  serve(https_);
  // fetch_latest_version puts this in front of the parser's text; the LatestVersionReply tests
  // call the parser directly and expect the text without it.
  const std::string parse = "Failed to parse plugin version response: ";
  // Three outcomes are told apart here: a reply that cannot be read, a readable one whose code is
  // not 200, and the order between them. 2147483648 is one more than the largest 32-bit signed
  // integer, and 200.0 is refused although its value is whole.
  const std::pair<std::string, std::string> cases[] = {
      {reply("200", R"({"version":"2.4.1"})", R"("ok")"), parse + "missing field `zxp`"},
      {reply("500", kData, R"("maintenance")"), "API returned error code 500: maintenance"},
      {reply(R"("200")", kData, R"("ok")"), parse + R"(invalid type: string "200", expected i32)"},
      {reply("200.0", kData, R"("ok")"), parse + "invalid type: floating point `200.0`, expected i32"},
      {reply("2147483648", kData, R"("ok")"), parse + "invalid value: integer `2147483648`, expected i32"},
      // The reply is unreadable before its code is looked at.
      {reply("500", "null", R"("maintenance")"), parse + "invalid type: null, expected a map"},
      {R"({"code":200,"code":200,"data":{"version":"2.4.1","zxp":"z"},"msg":"ok"})", parse + "duplicate field `code`"},
      {R"({"code":200,"data":{"version":"2.4.1","zxp":"z","version":"2.4.2"},"msg":"ok"})",
       parse + "duplicate field `version`"},
      {"", parse +
               "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
               "expected '[', '{', or a literal"},
  };
  for (const auto& [body, text] : cases) {
    // Names the reply in a failure message, as all cases fail on the same source line.
    SCOPED_TRACE(body);
    body_ = body;
    expect_failure(fetch(https_.origin()), text);
  }
}

TEST_F(LatestVersionTest, ABodyThatCannotBeReadInFullIsAParseFailure) {
  // Announces 1000 bytes, sends 10 and hangs up.
  https_.server().Get("/cut/api/v2/config/", [](const httplib::Request&, httplib::Response& res) {
    // The first call, at offset 0, writes the 10 bytes of {"code":20 and the next, at offset 10,
    // returns false, which ends the transfer early. That leaves 1000 - 10 = 990 bytes, the number
    // in the expected text.
    res.set_content_provider(1000, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return offset == 0 && sink.write(R"({"code":20)", 10);
    });
  });
  serve(https_);
  expect_failure(fetch(https_.origin() + "/cut"),
                 "Failed to parse plugin version response: transfer closed with 990 bytes remaining to read");

  // Trailing spaces are valid after a JSON value, so padding changes the size and nothing else.
  // The padded body is exactly kMaxReplyBytes long and must still be read.
  const std::string valid = reply("200", kData, R"("ok")");
  body_ = valid + std::string(kMaxReplyBytes - valid.size(), ' ');
  auto at_limit = fetch(https_.origin());
  ASSERT_TRUE(at_limit) << at_limit.error();
  // Drops the lines of the successful fetch, which expect_failure below would otherwise count.
  testing::captured_log().take();

  // One byte over the limit, 1048577 in all, is enough to fail.
  body_ += ' ';
  expect_failure(fetch(https_.origin()),
                 "Failed to parse plugin version response: the response body is larger than the limit of 1048576 bytes");
}

TEST_F(LatestVersionTest, AnHttpErrorStatusFailsWithoutTheBodyBeingRead) {
  testing::HeldBody held;
  https_.server().Get("/missing/api/v2/config/", [&](const httplib::Request&, httplib::Response& res) {
    // Announces a 64 MiB body but holds it back. The fetch has to fail from the status alone,
    // which the count of 0 bytes sent confirms afterwards.
    held.attach(res, 404, 64 * 1024 * 1024);
  });
  https_.server().Get("/odd/api/v2/config/", [](const httplib::Request&, httplib::Response& res) {
    // 599 has no registered reason phrase, so the failure text shows the fallback in its place.
    res.status = 599;
    res.set_content(reply("200", kData, R"("ok")"), "application/json");
  });
  serve(https_);

  expect_failure(fetch(https_.origin() + "/missing"), "API returned status 404 Not Found");
  EXPECT_EQ(held.sent(), 0u);
  held.release();

  // A readable reply with code 200 does not rescue a non-2xx status.
  expect_failure(fetch(https_.origin() + "/odd"), "API returned status 599 <unknown status code>");
}

TEST_F(LatestVersionTest, RequestsThatCannotBeCompleted) {
  // A server with the right names but an issuer the client does not know. The reply it would serve
  // is valid, so the certificate is the one thing that can fail the fetch.
  testing::TestServer impostor(pki_->unknown_issuer);
  serve(impostor);
  body_ = reply("200", kData, R"("ok")");
  expect_failure(fetch(impostor.origin()),
                 "Failed to fetch plugin version: SSL certificate problem: unable to get local issuer certificate");

  const int port = testing::closed_port();
  auto refused = fetch("https://127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(refused);
  // Only the start is fixed, because the rest of the connection error is the HTTP library's own
  // wording.
  EXPECT_THAT(refused.error(), StartsWith("Failed to fetch plugin version: Failed to connect to 127.0.0.1 port " +
                                          std::to_string(port)));
  // The text is compared with itself here; what this call really checks is that the same text was
  // logged after the entry line.
  expect_failure(refused, refused.error());
}

TEST(LatestVersionReply, ReadsEveryMemberWhateverTheOrder) {
  auto parsed = parse_api_response(
      "\xEF\xBB\xBF"
      R"( {"msg": "fine", "data": {"zxp": "z\u00e9", "version": "v"}, "code": -2147483648} )");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->code, -2147483648);
  EXPECT_EQ(parsed->msg, "fine");
  EXPECT_EQ(parsed->data.version, "v");
  EXPECT_EQ(parsed->data.zxp, "z\xC3\xA9");
}

TEST(LatestVersionReply, SaysWhatIsWrong) {
  const std::string data = kData;
  // Numbers are quoted as they were written: 2e2 equals 200 but counts as floating point, and the
  // 30-digit integer comes back digit for digit. -2147483649 is one below the 32-bit range. The
  // columns count from 1: the full reply is 94 characters, then a space, so the stray x is at
  // column 96; {"code":200, is 12 characters, so its missing key is reported at column 13.
  const std::pair<std::string, std::string> cases[] = {
      {reply("-2147483649", data, R"("m")"), "invalid value: integer `-2147483649`, expected i32"},
      {reply("123456789012345678901234567890", data, R"("m")"),
       "invalid value: integer `123456789012345678901234567890`, expected i32"},
      {reply("2e2", data, R"("m")"), "invalid type: floating point `2e2`, expected i32"},
      {reply("true", data, R"("m")"), "invalid type: boolean `true`, expected i32"},
      {reply("null", data, R"("m")"), "invalid type: null, expected i32"},
      {reply("[200]", data, R"("m")"), "invalid type: sequence, expected i32"},
      {reply("{}", data, R"("m")"), "invalid type: map, expected i32"},
      {reply("200", "[]", R"("m")"), "invalid type: sequence, expected a map"},
      {reply("200", R"("data")", R"("m")"), R"(invalid type: string "data", expected a map)"},
      {reply("200", data, "null"), "invalid type: null, expected a string"},
      {reply("200", data, "7"), "invalid type: integer `7`, expected a string"},
      {reply("200", R"({"version":2,"zxp":"z"})", R"("m")"), "invalid type: integer `2`, expected a string"},
      {reply("200", R"({"version":"v","zxp":null})", R"("m")"), "invalid type: null, expected a string"},
      {R"({"data":{"version":"v","zxp":"z"},"msg":"m"})", "missing field `code`"},
      {R"({"code":200,"msg":"m"})", "missing field `data`"},
      {R"({"code":200,"data":{"version":"v","zxp":"z"}})", "missing field `msg`"},
      {reply("200", "{}", R"("m")"), "missing field `version`"},
      {R"({"code":200,"data":{"version":"v","zxp":"z"},"msg":"m","msg":"n"})", "duplicate field `msg`"},
      {R"({"code":200,"data":{"version":"v","zxp":"z"},"data":null,"msg":"m"})", "duplicate field `data`"},
      {R"({"code":200,"data":{"zxp":"y","version":"v","zxp":"z"},"msg":"m"})", "duplicate field `zxp`"},
      // The first problem in reading order is the one named.
      {R"({"code":"200","code":200})", R"(invalid type: string "200", expected i32)"},
      {R"({"code":200,"code":"200"})", "duplicate field `code`"},
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"("text")", R"(invalid type: string "text", expected a map)"},
      {reply("200", data, R"("m")") + " x",
       "parse error at line 1, column 96: syntax error while parsing value - invalid literal; last read: '\"m\"} x'; "
       "expected end of input"},
      {R"({"code":200,)", "parse error at line 1, column 13: syntax error while parsing object key - unexpected end "
                          "of input; expected string literal"},
      {reply("1e999", data, R"("m")"), "number overflow parsing '1e999'"},
  };
  for (const auto& [body, text] : cases) {
    SCOPED_TRACE(body);
    auto parsed = parse_api_response(body);
    // Stops the test at the first reply that is wrongly accepted, since there would be no error
    // text to compare.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), text);
  }
}

TEST(LatestVersionReply, QuotesHostileValuesShortAndAsValidText) {
  // A long value in the wrong place is cut short in the failure.
  const std::string long_code = reply('"' + std::string(5000, 'a') + '"', kData, R"("m")");
  auto parsed = parse_api_response(long_code);
  ASSERT_FALSE(parsed);
  // 64 of the 5000 characters are kept, followed by three dots.
  EXPECT_EQ(parsed.error(), "invalid type: string \"" + std::string(64, 'a') + "...\", expected i32");

  // Bytes that are not UTF-8 are a syntax error whose echo stays valid text.
  parsed = parse_api_response(reply("200", kData, "\"\xFF\xFE\""));
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error(), HasSubstr("ill-formed UTF-8 byte"));
  // The message ends up in logs and answers, so the bad bytes FF FE must not pass into it
  // unchanged.
  EXPECT_TRUE(is_valid_utf8(parsed.error())) << parsed.error();

  // A long broken token is echoed shortened.
  parsed = parse_api_response(R"({"code":")" + std::string(100000, 'b') + "\x01\"}");
  ASSERT_FALSE(parsed);
  // The control character \x01 is not allowed inside a JSON string, so the token breaks after
  // 100000 characters; the whole message must still stay below 300 bytes.
  EXPECT_LT(parsed.error().size(), 300u) << parsed.error();

  // Unknown members may nest deeply.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // substr(1) drops the reply's opening brace, so its members continue the object begun by "deep".
  // A reader that called itself for each of the 100000 brackets could run out of stack here.
  parsed = parse_api_response(R"({"deep":)" + deep + "," + reply("200", kData, R"("m")").substr(1));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->code, 200);
}

// The command reaches the build's service address, which tests must not
// contact: a proxy stand-in on 127.0.0.1 turns every request away instead.
// The proxy is named where the HTTP library reads it, the environment: of a
// child of its own, which runs the proxy too.
TEST(LatestVersionCommand, LogsItsEntryAndAnswersWithTheOperationsFailure) {
  // The child returns its findings as one text, and the expectations are checked in the parent.
  const std::string outcome = testing::in_child([]() -> std::string {
    testing::CannedReplyServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Both schemes are pointed at the proxy because the service address may use either. The two
    // no_proxy names are unset so that an inherited exception cannot lead the request around it.
    testing::set_environment_of_this_child(
        {{"https_proxy", proxy_url}, {"http_proxy", proxy_url}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
    testing::captured_log().take();
    asio::thread_pool pool(1);
    const testing::SandboxHome home;
    dispatch::Dispatcher dispatcher(
        commands::default_table(testing::kProgramVersion, {.places = home.places()}), pool.get_executor());
    std::promise<dispatch::Answer> answered;
    // The answer is delivered through a callback, possibly on the pool's thread; the promise
    // carries it back to this one.
    if (!dispatcher.dispatch("fetch_latest_version", nlohmann::json::object(),
                             [&](dispatch::Answer answer) { answered.set_value(std::move(answer)); }))
      return "not dispatched";
    auto future = answered.get_future();
    // A bounded wait, so a lost answer becomes a readable result instead of a hanging child.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    const dispatch::Answer answer = future.get();
    // Waits for the pool's remaining work, so lines logged around the answer are in before the log
    // is read.
    pool.join();
    // The answer, then each line logged: level, target and message.
    std::string text = answer ? "answered" : answer.error();
    for (const auto& record : testing::captured_log().take())
      text += fmt::format("\n{} {} {}", logging::level_text(record.level), record.target, record.message);
    return text;
  });

  // The scheme decides where the 403 shows up. For https the client first asks the proxy for a
  // CONNECT tunnel, and the refusal is a transport failure; for http the proxy's 403 is taken as
  // the service's own reply.
  const bool https = std::string_view(build::kApiBase).starts_with("https://");
  const std::string error = https ? "Failed to fetch plugin version: CONNECT tunnel failed, response 403"
                                  : "API returned status 403 Forbidden";
  // {0} stands at both ends: the answer on the first line and the logged error on the last must be
  // the same text. Between them come the command's entry line under the commands target and the
  // fetch's under the API's.
  EXPECT_EQ(outcome, fmt::format("{0}\nINFO {1} Command: fetch_latest_version\nINFO {2} {3}\nERROR {2} {0}", error,
                                 logging::targets::commands, logging::targets::api, kFetching));
}

}  // namespace
}  // namespace foldmix::api
