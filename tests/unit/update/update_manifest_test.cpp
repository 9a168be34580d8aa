// The update manifest: which version counts as an update, where its archive
// and signature come from, and every way a manifest can be unreadable; and
// semantic-version order.

#include "update/release_manifest.hpp"

#include <sodium.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::update {
namespace {

using nlohmann::json;

// Feeds manifest texts to read_release_manifest and version pairs to compare_versions, and
// compares the outcome exactly, down to the wording of failures. A read can end in three ways: a
// failure, a success that holds no offer, or a success that holds an UpdateOffer, so the tests
// look through two layers, first the result and then the optional inside it. Bodies come from
// manifest(), which puts the shared kSignature into a platform entry, or are written out where the
// shape itself is under test. The expected failure text comes mostly from invalid(), and
// error_of() takes the actual text out of a result. The running version and the platform are
// passed in as arguments, so the expectations are tied to the constants here and not to the
// machine that runs the tests.
constexpr std::string_view kRunning = "0.0.54";
// The key looked up under "platforms". manifest() and the table of cases spell the same text out,
// so a change here has to be made there as well.
constexpr std::string_view kPlatform = "darwin-x86_64";
// Starts the failures that blame the manifest. Two expected failures do without it: an unreadable
// signature and a running version that is not a semantic version.
constexpr std::string_view kInvalid = "The update manifest is not valid: ";

// Gives a text for either outcome, so a test can compare it with EXPECT_EQ without first checking
// that the call failed. An unexpected success then shows up as "(no failure)" in the mismatch
// instead of error() being read from a result that has none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no failure)" : result.error();
}

std::string base64(std::string_view bytes) {
  // The length from libsodium counts the terminating zero byte: 64 input bytes give 88 characters
  // and a size of 89.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that zero byte. Left in, it would end up inside kSignature, which joins several of these
  // texts together.
  out.pop_back();
  return out;
}

// A signature text of the right form; whether it matches an archive is
// checked at download, not here.
const std::string kSignature =
    base64("untrusted comment: signature from minisign secret key\n" + base64("ED" + std::string(72, '\x5a')) +
           "\ntrusted comment: foldmix-plugin-installer 0.0.55\n" + base64(std::string(64, '\x33')) + "\n");

// `{"version": ..., <extra>}` with the platform entry for this program.
std::string manifest(std::string_view version, std::string_view extra = "") {
  // Doubled braces are how fmt writes a single one. The extra text is pasted between "version" and
  // "platforms" as it stands, so it must be whole JSON members with a comma after the last, such
  // as "notes":"x", and neither it nor the version is escaped.
  return fmt::format(R"({{"version":"{}",{}"platforms":{{"darwin-x86_64":{{"url":"https://dl.example/a.tar.gz",)"
                     R"("signature":"{}"}}}}}})",
                     version, extra, kSignature);
}

// One row of the table. A non-empty error means the read must fail; otherwise an empty version
// means a success without an offer, and a set version means an offer with that version and url.
// The defaults let a row stop after the last value it needs.
struct ManifestCase {
  // Shown through SCOPED_TRACE when a check fails, which is how a failing row is found.
  const char* name;
  std::string body;
  std::optional<std::string> version;  // the version offered, nothing for no update
  std::string url = "";                // for an offer
  std::string error = "";              // the failure, when there is one
};

// Puts the common prefix before the reason, so the rows state just the part that differs.
std::string invalid(std::string_view why) { return fmt::format("{}{}", kInvalid, why); }

// The rows also fix what is checked when nothing newer is offered. Unusable "platforms" and "url"
// values are then ignored, but a wrong "notes" or "pub_date", a repeated member or too deep
// nesting still fails the read. The leading v is absent from an offered version ("v0.1.0" gives
// "0.1.0"), yet kept when a failure quotes a version that cannot be read ("v1.2").
TEST(UpdateManifest, OffersOnlyNewerVersionsWithADownloadForThisPlatform) {
  const std::string sig = kSignature;
  // Some values are worked out by hand. As text "0.0.9" sorts above "0.0.54" and "0.0.100" below
  // it, so comparing characters would fail both rows. In the invalid UTF-8 row the bad byte is the
  // 29th, counted from 1: 19 bytes up to the first comma, 8 for "notes" and its colon, 1 for the
  // opening quote. Forty brackets pass the limit of 32 levels, and 1 << 20 letters plus the rest
  // of the body pass 1 MiB. That row builds its body a second time to get the size for the
  // message.
  const std::vector<ManifestCase> cases = {
      {"the running version", manifest("0.0.54"), std::nullopt},
      {"the running version with a leading v", manifest("v0.0.54"), std::nullopt},
      {"the running version with several leading v", manifest("vvv0.0.54"), std::nullopt},
      {"the running version with build metadata", manifest("0.0.54+build.9"), std::nullopt},
      {"a lower version", manifest("0.0.53"), std::nullopt},
      {"a lower version that sorts higher as text", manifest("0.0.9"), std::nullopt},
      {"a pre-release of the running version", manifest("0.0.54-rc.1"), std::nullopt},
      {"a higher version", manifest("0.0.55"), "0.0.55", "https://dl.example/a.tar.gz"},
      {"a higher version with a leading v", manifest("v0.1.0"), "0.1.0", "https://dl.example/a.tar.gz"},
      {"a higher version that sorts lower as text", manifest("0.0.100"), "0.0.100", "https://dl.example/a.tar.gz"},
      {"a pre-release of a higher version", manifest("0.0.55-beta.2"), "0.0.55-beta.2", "https://dl.example/a.tar.gz"},
      {"\"name\" instead of \"version\"",
       fmt::format(R"({{"name":"v1.0.0","url":"https://dl.example/n.tar.gz","signature":"{}"}})", sig), "1.0.0",
       "https://dl.example/n.tar.gz"},
      {"\"version\" before \"name\"", R"({"version":"0.0.54","name":"9.9.9"})", std::nullopt},
      {"top-level url and signature",
       fmt::format(R"({{"version":"1.0.0","url":"https://dl.example/t.tar.gz","signature":"{}"}})", sig), "1.0.0",
       "https://dl.example/t.tar.gz"},
      {"top-level url when the platforms lack this one",
       fmt::format(R"({{"version":"1.0.0","platforms":{{"linux-x86_64":{{"url":"https://dl.example/l.tar.gz",)"
                   R"("signature":"{0}"}}}},"url":"https://dl.example/t.tar.gz","signature":"{0}"}})",
                   sig),
       "1.0.0", "https://dl.example/t.tar.gz"},
      {"the platform entry before the top-level pair",
       manifest("1.0.0", R"("url":"https://dl.example/t.tar.gz","signature":"x",)"), "1.0.0",
       "https://dl.example/a.tar.gz"},
      {"an upper-case scheme",
       fmt::format(R"({{"version":"1.0.0","url":"HTTPS://DL.example/u.tar.gz","signature":"{}"}})", sig), "1.0.0",
       "HTTPS://DL.example/u.tar.gz"},
      {"an unusable download when nothing newer is offered", R"({"version":"0.0.54","platforms":5,"url":"http://x"})",
       std::nullopt},

      {"a higher version without an entry for this platform",
       fmt::format(R"({{"version":"0.0.55","platforms":{{"linux-x86_64":{{"url":"https://dl.example/l.tar.gz",)"
                   R"("signature":"{}"}}}}}})",
                   sig),
       std::nullopt, "",
       invalid("it offers version \"0.0.55\" but no download for \"darwin-x86_64\" (neither "
               "\"platforms\".\"darwin-x86_64\" nor a top-level \"url\" and \"signature\")")},
      {"a higher version without any download", R"({"version":"v1.0.0"})", std::nullopt, "",
       invalid("it offers version \"1.0.0\" but no download for \"darwin-x86_64\" (neither "
               "\"platforms\".\"darwin-x86_64\" nor a top-level \"url\" and \"signature\")")},
      {"a platform entry without a signature",
       R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"https://dl.example/a.tar.gz"}}})", std::nullopt, "",
       invalid("\"platforms\".\"darwin-x86_64\".\"signature\" is missing")},
      {"a top-level url without a signature", R"({"version":"1.0.0","url":"https://dl.example/a.tar.gz"})",
       std::nullopt, "", invalid("\"signature\" is missing")},
      {"a download over http",
       fmt::format(R"({{"version":"1.0.0","url":"http://dl.example/a.tar.gz","signature":"{}"}})", sig), std::nullopt,
       "", invalid("the download address \"http://dl.example/a.tar.gz\" is not an https address")},
      {"a signature that cannot be read", manifest("1.0.0").replace(manifest("1.0.0").find(sig), sig.size(), "abc"),
       std::nullopt, "", "The update signature cannot be read: it is not Base64 text"},
      {"no version", R"({"notes":"x"})", std::nullopt, "",
       invalid("it names no version (neither \"version\" nor \"name\")")},
      {"a version that is no semantic version", manifest("v1.2"), std::nullopt, "",
       invalid("the offered version \"v1.2\" is not a semantic version (expected major.minor.patch)")},
      {"only v", manifest("v"), std::nullopt, "",
       invalid("the offered version \"v\" is not a semantic version (expected major.minor.patch)")},
      {"an upper-case V", manifest("V1.0.0"), std::nullopt, "",
       invalid("the offered version \"V1.0.0\" is not a semantic version (expected major.minor.patch)")},
      {"a version as a number", R"({"version":1})", std::nullopt, "", invalid("\"version\" is a number, not a text")},
      {"a name as an object", R"({"name":{}})", std::nullopt, "", invalid("\"name\" is an object, not a text")},
      {"notes as a list", R"({"version":"0.0.54","notes":["a"]})", std::nullopt, "",
       invalid("\"notes\" is an array, not a text")},
      {"a null pub_date", R"({"version":"0.0.54","pub_date":null})", std::nullopt, "",
       invalid("\"pub_date\" is null, not a text")},
      {"an invalid pub_date", manifest("0.0.54", R"("pub_date":"yesterday",)"), std::nullopt, "",
       invalid("pub_date \"yesterday\" is not an RFC 3339 time")},
      {"platforms as a list", R"({"version":"1.0.0","platforms":[]})", std::nullopt, "",
       invalid("\"platforms\" is an array, not an object")},
      {"a platform entry as a text", R"({"version":"1.0.0","platforms":{"darwin-x86_64":"https://x/a"}})", std::nullopt,
       "", invalid("\"platforms\".\"darwin-x86_64\" is a text, not an object")},
      {"a url as a boolean", R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":true,"signature":"x"}}})",
       std::nullopt, "", invalid("\"platforms\".\"darwin-x86_64\".\"url\" is a boolean, not a text")},
      {"a list", R"([{"version":"1.0.0"}])", std::nullopt, "", invalid("it is an array, not a JSON object")},
      {"a text", R"("1.0.0")", std::nullopt, "", invalid("it is a text, not a JSON object")},
      {"an HTML page", "<html>404</html>", std::nullopt, "", invalid("it is not JSON (syntax error at byte 1)")},
      {"an empty body", "", std::nullopt, "", invalid("it is empty")},
      {"only blanks", " \n", std::nullopt, "", invalid("it is not JSON (it ends early)")},
      {"a cut-off body", R"({"version":"1.0.0")", std::nullopt, "", invalid("it is not JSON (it ends early)")},
      {"invalid UTF-8", "{\"version\":\"1.0.0\",\"notes\":\"\xff\"}", std::nullopt, "",
       invalid("it is not JSON (syntax error at byte 29)")},
      {"a member given twice", R"({"version":"0.0.54","version":"9.0.0"})", std::nullopt, "",
       invalid("the member \"version\" appears twice in one object")},
      {"a member given twice in a nested object",
       R"({"version":"0.0.54","platforms":{"darwin-x86_64":{"url":"a","url":"b"}}})", std::nullopt, "",
       invalid("the member \"url\" appears twice in one object")},
      {"values nested too deep", R"({"version":"0.0.54","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
       std::nullopt, "", invalid("it nests values deeper than 32 levels")},
      {"a body over 1 MiB", manifest("0.0.55", R"("notes":")" + std::string(1 << 20, 'x') + "\","), std::nullopt, "",
       invalid(fmt::format("it is larger than 1 MiB ({} bytes)",
                           manifest("0.0.55", R"("notes":")" + std::string(1 << 20, 'x') + "\",").size()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_release_manifest(c.body, kRunning, kPlatform);
    // The error has to be looked at first, because a row that expects a failure also has an empty
    // version and would otherwise be taken for one that expects no update.
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(read), c.error);
    } else if (!c.version) {
      // ASSERT leaves the whole test when it fails, so the rows after this one are not run. Going
      // on would read a value that is not there.
      ASSERT_TRUE(read.has_value()) << read.error();
      // The streamed version is evaluated only when the check fails, that is, when there is an
      // offer to read it from.
      EXPECT_FALSE(read->has_value()) << (*read)->version;
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      // The outer success does not promise an offer; without this check the next lines could read
      // an empty optional.
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->version, *c.version);
      EXPECT_EQ((*read)->url, c.url);
    }
  }
}

TEST(UpdateManifest, AnOfferCarriesNotesDateSignatureAndTheManifest) {
  // In the raw string the backslashes reach the JSON text unchanged, and the parser turns them
  // into real quotes and a line break, which is the form expected in offer.notes below.
  const std::string body = manifest("v0.1.0", R"("notes":"Faster \"install\"\n","pub_date":"2020-06-22T19:25:57Z",)");
  const auto read = read_release_manifest(body, kRunning, kPlatform);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  // The first star opens the result, the second the optional. The reference points into read,
  // which lives until the end of the test.
  const UpdateOffer& offer = **read;
  EXPECT_EQ(offer.version, "0.1.0");
  EXPECT_EQ(offer.notes, "Faster \"install\"\n");
  EXPECT_EQ(offer.pub_date, "2020-06-22T19:25:57Z");
  EXPECT_EQ(offer.url, "https://dl.example/a.tar.gz");
  EXPECT_EQ(offer.signature, kSignature);
  // The raw member is the whole manifest as parsed, so its "version" is still "v0.1.0" while
  // offer.version is "0.1.0".
  EXPECT_EQ(offer.raw, json::parse(body));

  // Members left out of the manifest must come back as nullopt, which differs from an empty text.
  const auto bare = read_release_manifest(manifest("0.1.0"), kRunning, kPlatform);
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->pub_date, std::nullopt);
}

// "0.0" lacks the patch number. The manifest itself is valid here, so the failure names the
// running version and has no manifest prefix.
TEST(UpdateManifest, TheRunningVersionMustBeASemanticVersion) {
  EXPECT_EQ(error_of(read_release_manifest(manifest("1.0.0"), "0.0", kPlatform)),
            "The running version \"0.0\" is not a semantic version (expected major.minor.patch)");
}

TEST(UpdateManifest, PubDateMustBeAnRfc3339Time) {
  // Covers the edges that must pass: lower-case t and z, fractions of one and of nine digits,
  // offsets up to 23:59, second 60, and 29 February in 2024 and in 2000, which is a leap year
  // because 400 divides it.
  const std::vector<std::string> valid = {
      "2020-06-22T19:25:57Z",      "2020-06-22t19:25:57z",        "2020-06-22T19:25:57.123456789Z",
      "2020-06-22T19:25:57+02:00", "2020-06-22T19:25:57.5-23:59", "2024-02-29T00:00:00Z",
      "2000-02-29T23:59:59Z",      "2016-12-31T23:59:60Z",        "0001-01-01T00:00:00+00:00",
  };
  // Mostly near misses of the valid list: second 61 instead of 60, offset +24:00 instead of 23:59,
  // and 29 February 1900, a year divisible by 100 but not by 400. The last entry starts with a
  // full-width digit, which looks like a 2 but is another character.
  const std::vector<std::string> invalid_dates = {
      "",
      "2020-06-22",
      "2020-06-22T19:25Z",
      "2020-06-22T19:25:57",
      "2020-06-22 19:25:57Z",
      "2020-6-22T19:25:57Z",
      "20-06-22T19:25:57Z",
      "2020-00-22T19:25:57Z",
      "2020-13-01T19:25:57Z",
      "2020-06-00T19:25:57Z",
      "2020-06-31T19:25:57Z",
      "2023-02-29T19:25:57Z",
      "1900-02-29T19:25:57Z",
      "2020-06-22T24:00:00Z",
      "2020-06-22T19:60:00Z",
      "2020-06-22T19:25:61Z",
      "2020-06-22T19:25:57.Z",
      "2020-06-22T19:25:57+2:00",
      "2020-06-22T19:25:57+0200",
      "2020-06-22T19:25:57+24:00",
      "2020-06-22T19:25:57+02:60",
      "2020-06-22T19:25:57Z ",
      " 2020-06-22T19:25:57Z",
      "2020-06-22T19:25:57ZZ",
      "２020-06-22T19:25:57Z",
  };
  for (const auto& date : valid) {
    SCOPED_TRACE(date);
    // The manifest offers the running version, so a good date gives a success without an offer,
    // and a bad one must fail even though there is nothing to install.
    const auto read = read_release_manifest(manifest("0.0.54", fmt::format(R"("pub_date":"{}",)", date)), kRunning, kPlatform);
    EXPECT_TRUE(read.has_value()) << read.error();
  }
  for (const auto& date : invalid_dates) {
    SCOPED_TRACE(date);
    const auto read = read_release_manifest(manifest("0.0.54", fmt::format(R"("pub_date":"{}",)", date)), kRunning, kPlatform);
    // json(date).dump() adds the quotes, so the empty date is expected as "" in the message.
    EXPECT_EQ(error_of(read), invalid(fmt::format("pub_date {} is not an RFC 3339 time", json(date).dump())));
  }
}

TEST(UpdateManifest, DownloadsMustBePlainHttpsAddresses) {
  // Besides other schemes and a missing scheme, these have no host (also with just a port or a
  // path after the slashes), a user part before the host, a space, a non-ASCII letter or a line
  // break.
  const std::vector<std::string> refused = {
      "http://dl.example/a.tar.gz",
      "ftp://dl.example/a.tar.gz",
      "file:///tmp/a.tar.gz",
      "https://",
      "https:///a.tar.gz",
      "https://:443/a.tar.gz",
      "https://vendor@evil.example/",
      "//dl.example/a.tar.gz",
      "dl.example/a.tar.gz",
      "https://dl.example/a b.tar.gz",
      "https://dl.example/\u00e4",
      "https://dl.example/a\n",
      "",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    // Built through json and not manifest(), because the line break in one address must be escaped
    // for the body to be valid JSON. Version 1.0.0 is above the running one, which is needed for
    // the address to be checked at all.
    const std::string body = json{{"version", "1.0.0"}, {"url", url}, {"signature", kSignature}}.dump();
    EXPECT_EQ(error_of(read_release_manifest(body, kRunning, kPlatform)),
              invalid(fmt::format("the download address {} is not an https address", json(url).dump())));
  }
  // Accepted forms: no path, an IPv4 host with port, query and fragment, and an IPv6 host in
  // brackets.
  for (const std::string url : {"https://dl.example", "https://127.0.0.1:8443/a.tar.gz?x=1#f", "https://[::1]/a"}) {
    SCOPED_TRACE(url);
    const std::string body = json{{"version", "1.0.0"}, {"url", url}, {"signature", kSignature}}.dump();
    const auto read = read_release_manifest(body, kRunning, kPlatform);
    // error_of() is used for the message because the check can also fail on a success without an
    // offer, where there is no error to read.
    ASSERT_TRUE(read.has_value() && read->has_value()) << error_of(read);
    EXPECT_EQ((*read)->url, url);
  }
}

TEST(UpdateManifest, LongValuesAreCutShortInFailures) {
  // 104 characters long. The failure is expected to quote the first 64, "1.0." and 60 times x,
  // followed by three dots.
  const std::string long_version = "1.0." + std::string(100, 'x');
  EXPECT_EQ(error_of(read_release_manifest(manifest(long_version), kRunning, kPlatform)),
            invalid(fmt::format("the offered version \"{}...\" is not a semantic version (expected major.minor.patch)",
                                long_version.substr(0, 64))));
}

// ---------------------------------------------------------------------------

TEST(CompareVersions, FollowsSemanticVersionPrecedence) {
  // Each is lower than every later one.
  const std::vector<std::string> ascending = {
      "0.0.0",
      "0.0.9",
      "0.0.54-1",
      "0.0.54-rc.1",
      "0.0.54",
      "0.0.100",
      "1.0.0-0",
      "1.0.0-0.0",
      "1.0.0-9",
      "1.0.0-10",
      "1.0.0-A",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc-1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "1.9.9",
      "1.10.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
      "18446744073709551616.0.0",
      "99999999999999999999999.0.0",
  };
  // Compares each pair in both directions and each version with itself. The list places numeric
  // identifiers below those with letters (10 before A), compares them as numbers (beta.2 before
  // beta.11), and puts a shorter list first when it begins the longer one (alpha before alpha.1).
  // "rc.1" comes before "rc-1" because the identifier "rc" is a prefix of "rc-1".
  // 18446744073709551615 is the largest unsigned 64-bit value, so the entries after it fail if
  // numbers are stored in that type.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " against " + ascending[j]);
      const auto order = compare_versions(ascending[i], ascending[j]);
      ASSERT_TRUE(order.has_value()) << order.error();
      // The position in the list is the expected order: 0.0.54-1 at 2 against 0.0.54 at 4 must
      // give -1, and the reverse 1. The result has to be exactly -1, 0 or 1, not just of the right
      // sign.
      EXPECT_EQ(*order, i < j ? -1 : i > j ? 1 : 0);
    }
  }
}

// Differing metadata, or metadata on one side alone, must compare as equal. "001" is allowed here,
// although a pre-release number with a leading zero is refused.
TEST(CompareVersions, IgnoresBuildMetadata) {
  const std::vector<std::pair<std::string, std::string>> equal = {
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0-rc.1+x", "1.0.0-rc.1"},
      {"1.0.0+001", "1.0.0"},
      {"1.0.0+exp.sha.5114f85", "1.0.0+21AF26D3--117B344092BD"},
  };
  for (const auto& [a, b] : equal) {
    SCOPED_TRACE(a + " against " + b);
    EXPECT_EQ(compare_versions(a, b), 0);
  }
}

TEST(CompareVersions, NamesTheTextThatIsNoSemanticVersion) {
  // Pairs a text with the reason expected in brackets. "v1.2.3" is refused here, so the leading v
  // a manifest may carry has to be removed before versions are compared. In "1.2.3+a+b" the first
  // plus starts the metadata and the second is a wrong character inside it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "expected major.minor.patch"},
      {"1.2", "expected major.minor.patch"},
      {"1.2.3.4", "expected major.minor.patch"},
      {"v1.2.3", "expected major.minor.patch"},
      {" 1.2.3", "expected major.minor.patch"},
      {"1.2.x", "expected major.minor.patch"},
      {"1..3", "expected major.minor.patch"},
      {"-1.2.3", "expected major.minor.patch"},
      {"+1.2.3", "expected major.minor.patch"},
      {"1.2.3 ", "expected major.minor.patch"},
      {"01.2.3", "the number \"01\" has a leading zero"},
      {"1.2.00", "the number \"00\" has a leading zero"},
      {"1.2.3-", "the pre-release has an empty identifier"},
      {"1.2.3-a..b", "the pre-release has an empty identifier"},
      {"1.2.3-01", "the number \"01\" has a leading zero"},
      {"1.2.3-a_b", "the pre-release identifier \"a_b\" has a character other than letters, digits and \"-\""},
      {"1.2.3-\u00e4", "the pre-release identifier \"\u00e4\" has a character other than letters, digits and \"-\""},
      {"1.2.3+", "the build metadata has an empty identifier"},
      {"1.2.3+a+b", "the build metadata identifier \"a+b\" has a character other than letters, digits and \"-\""},
      {"1.2.3\n", "expected major.minor.patch"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    // dump() quotes and escapes the text, so the line break in "1.2.3\n" is expected as a
    // backslash and an n.
    const std::string expected = fmt::format("{} is not a semantic version ({})", json(text).dump(), why);
    EXPECT_EQ(error_of(compare_versions(text, "1.0.0")), expected);
    // The same failure must come from either side. The message quotes the bad text but does not
    // say which argument it was.
    EXPECT_EQ(error_of(compare_versions("1.0.0", text)), expected);
  }
}

}  // namespace
}  // namespace foldmix::update
