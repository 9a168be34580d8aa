/*
 * Turns the JSON text of an update manifest into an offer, or into nothing when the version in it
 * is not newer. read_manifest drives the work: it parses the running version, parses the body
 * under limits on size, nesting and repeated members, reads the offered version, notes and date,
 * and looks for a download only once the offer has proved newer. Failures travel up as Result
 * errors, with outside text quoted by shown(). Parsed versions are views, so the text they came
 * from must stay alive while they are compared.
 */
#include "update/manifest.hpp"

#include "common/text.hpp"
#include "update/minisign.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace foldmix::update {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// Deep enough for any manifest; keeps a hostile one from building a value
// that later recursion (dumping it for the page) cannot handle.
constexpr int kMaxNesting = 32;
constexpr std::size_t kShownBytes = 64;

constexpr std::string_view kInvalid = "The update manifest is not valid: ";

// ---------------------------------------------------------------------------
// Texts shown in failures

// A text from outside as a JSON string: escaped, invalid UTF-8 replaced,
// long ones cut short.
std::string shown(std::string_view text) {
  // text[end] is the first byte left out. With a three-byte character at bytes 63 to 65, end moves
  // from 64 back to 63 and the whole character is dropped.
  std::size_t end = std::min(text.size(), kShownBytes);
  // Back off to the start of a UTF-8 sequence so the cut text stays whole.
  if (end < text.size())
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // lossy_utf8 has to run first, because dump() throws on invalid UTF-8.
  std::string out = json(lossy_utf8(text.substr(0, end))).dump();
  if (end < text.size()) out.insert(out.size() - 1, "...");
  return out;
}

std::string invalid(std::string_view why) { return fmt::format("{}{}", kInvalid, why); }

std::string a_type(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a text";
    case json::value_t::boolean: return "a boolean";
    default: return "a number";
  }
}

// ---------------------------------------------------------------------------
// Semantic versions (semver.org 2.0.0)

struct Version {
  // Views into the text given to parse_version, not copies. The numbers are digits without leading
  // zeros, which compare_numbers relies on.
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre_release;
};

// False for empty text, so the empty middle part of "1..3" does not pass as a number.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts and returns at least one: "1..3" gives "1", "" and "3", and empty text gives
// one empty part. The callers' checks for empty parts and for three numbers depend on this.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string leading_zero(std::string_view number) {
  return fmt::format("the number {} has a leading zero", shown(number));
}

// The dot-separated identifiers of a pre-release or build part; numbers in
// a pre-release carry no leading zero.
Result<std::vector<std::string_view>> identifiers(std::string_view text, std::string_view part, bool numbers_strict) {
  auto ids = split(text, '.');
  for (const auto id : ids) {
    if (id.empty()) return fail(fmt::format("the {} has an empty identifier", part));
    if (!identifier_chars(id))
      return fail(
          fmt::format("the {} identifier {} has a character other than letters, digits and \"-\"", part, shown(id)));
    // "0" and "0a" pass, "01" does not. Without this rule "01" would rank above "2", since
    // compare_numbers goes by length first.
    if (numbers_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return fail(leading_zero(id));
  }
  return ids;
}

// The version, or why it is none (a phrase for inside parentheses).
Result<Version> parse_version(std::string_view text) {
  // The build part is cut off before the search for "-", because it may hold one itself:
  // "1.2.3+a-b" is a release, not a pre-release. It is checked and then dropped, so it has no
  // effect on order.
  std::string_view build;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (auto ids = identifiers(build, "build metadata", false); !ids) return fail(ids.error());
  }
  Version version;
  // The first "-" starts the pre-release and later ones belong to it, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto ids = identifiers(text.substr(dash + 1), "pre-release", true);
    if (!ids) return fail(ids.error());
    version.pre_release = std::move(*ids);
    text = text.substr(0, dash);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3 || !std::all_of(numbers.begin(), numbers.end(), all_digits))
    return fail("expected major.minor.patch");
  for (const auto number : numbers)
    if (number.size() > 1 && number[0] == '0') return fail(leading_zero(number));
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  return version;
}

std::string not_a_version(std::string_view text, std::string_view why) {
  return fmt::format("{} is not a semantic version ({})", shown(text), why);
}

int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length, compared without converting: without leading
// zeros the longer one is larger.
int compare_numbers(std::string_view a, std::string_view b) {
  // "9" against "10" is settled by length. At equal length the order of the characters is the
  // numeric order, so no conversion can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

int compare_identifiers(std::string_view a, std::string_view b) {
  // Only digits make a number: "2" is below "10" by value, while "rc2" is above "rc10", because
  // both are words and '2' sorts after '1'.
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) return compare_numbers(a, b);
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers rank below words
  return sign(a.compare(b));                           // ASCII order
}

// Works down from the major number and stops at the first difference. 1.0.0-rc.2 is below
// 1.0.0-rc.10 at the second identifier, 1.0.0-rc is below 1.0.0-rc.1 by its shorter list, and all
// of these are below 1.0.0.
int compare(const Version& a, const Version& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (const int order = compare_numbers(x, y); order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  // Equal so far: the longer list of identifiers ranks higher.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)

bool read_number(std::string_view text, std::size_t at, std::size_t width, int& out) {
  // Text that ends early gives false instead of a read past its end.
  if (at + width > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

bool has(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but 28
// in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is_rfc3339_time(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(text, 0, 4, year) || !has(text, 4, '-') || !read_number(text, 5, 2, month) || !has(text, 7, '-') ||
      !read_number(text, 8, 2, day))
    return false;
  // The month is tested before days_in_month uses it as an index, so this order must stay.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (!(has(text, 10, 'T') || has(text, 10, 't'))) return false;
  if (!read_number(text, 11, 2, hour) || !has(text, 13, ':') || !read_number(text, 14, 2, minute) ||
      !has(text, 16, ':') || !read_number(text, 17, 2, second))
    return false;
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second

  // The fixed part fills bytes 0 to 18. In "2024-05-01T10:00:00.5+02:00" the fraction moves `at`
  // to 21, the offset takes six characters from there, and 21 + 6 is the full length of 27.
  std::size_t at = 19;
  if (has(text, at, '.')) {
    const std::size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return false;
  }
  if (has(text, at, 'Z') || has(text, at, 'z')) return at + 1 == text.size();
  if (!has(text, at, '+') && !has(text, at, '-')) return false;
  int offset_hour = 0, offset_minute = 0;
  if (!read_number(text, at + 1, 2, offset_hour) || !has(text, at + 3, ':') ||
      !read_number(text, at + 4, 2, offset_minute))
    return false;
  return offset_hour <= 23 && offset_minute <= 59 && at + 6 == text.size();
}

// ---------------------------------------------------------------------------
// Addresses

// An absolute https address with a host, in plain ASCII without blanks. User
// names in the authority are refused: "https://vendor@elsewhere" only looks
// like the vendor's.
bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority[0] != ':' && authority.find('@') == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// The manifest document

struct ParseProblem {
  // Thrown from the parser callback to stop json::parse at once. parse_document catches it, so it
  // does not leave that function.
  std::string why;
};

// Parses the body, refusing members given twice in one object (readers
// disagree on which one counts) and values nested too deep.
Result<json> parse_document(std::string_view body) {
  // One set of member names for each object still open, the innermost last. Arrays add none, so
  // "a" may occur in two objects of one array but not twice in the same object.
  std::vector<std::set<std::string, std::less<>>> keys;
  // Counts open objects and arrays together: 32 levels pass, the 33rd throws.
  int depth = 0;
  const auto enter = [&depth] {
    if (++depth > kMaxNesting) throw ParseProblem{fmt::format("it nests values deeper than {} levels", kMaxNesting)};
  };
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        enter();
        keys.emplace_back();
        break;
      case json::parse_event_t::array_start: enter(); break;
      case json::parse_event_t::object_end:
        --depth;
        keys.pop_back();
        break;
      case json::parse_event_t::array_end: --depth; break;
      case json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        if (!keys.back().insert(name).second)
          throw ParseProblem{fmt::format("the member {} appears twice in one object", shown(name))};
        break;
      }
      case json::parse_event_t::value: break;
    }
    // True keeps the value. False would drop it from the parsed result, and so from the raw
    // manifest in the offer.
    return true;
  };
  try {
    return json::parse(body.begin(), body.end(), check);
  } catch (const ParseProblem& problem) {
    return fail(invalid(problem.why));
  } catch (const json::parse_error& e) {
    // Asked first, because empty text also fails past its end and would be reported as ending
    // early.
    if (body.empty()) return fail(invalid("it is empty"));
    if (e.byte > body.size()) return fail(invalid("it is not JSON (it ends early)"));
    return fail(invalid(fmt::format("it is not JSON (syntax error at byte {})", e.byte)));
  } catch (const json::exception&) {
    // Other failures of the library, such as a number too large for a double.
    return fail(invalid("it is not JSON"));
  }
}

std::string member_path(const std::vector<std::string_view>& names) {
  std::string path;
  for (const auto name : names) {
    if (!path.empty()) path += '.';
    path += shown(name);
  }
  return path;
}

// A member that must be a text when present.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view name, const std::string& path) {
  const auto it = object.find(name);
  // Absent is a success without a value. A member given as null is not absent and fails below as
  // not a text.
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return fail(invalid(fmt::format("{} is {}, not a text", path, a_type(*it))));
  return it->get<std::string>();
}

Result<std::string> required_text(const json& object, std::string_view name, const std::string& path) {
  auto text = optional_text(object, name, path);
  if (!text) return fail(text.error());
  if (!*text) return fail(invalid(fmt::format("{} is missing", path)));
  return std::move(**text);
}

Result<std::string> offered_version_text(const json& manifest) {
  // "name" is looked at only when "version" is absent; a "version" of the wrong type fails instead
  // of falling through.
  for (const std::string_view name : {"version", "name"}) {
    auto text = optional_text(manifest, name, member_path({name}));
    if (!text) return fail(text.error());
    if (*text) return std::move(**text);
  }
  return fail(invalid("it names no version (neither \"version\" nor \"name\")"));
}

Result<std::optional<std::string>> publication_date(const json& manifest) {
  auto date = optional_text(manifest, "pub_date", member_path({"pub_date"}));
  if (!date) return fail(date.error());
  if (*date && !is_rfc3339_time(**date))
    return fail(invalid(fmt::format("pub_date {} is not an RFC 3339 time", shown(**date))));
  return date;
}

struct Download {
  std::string url;
  std::string signature;
};

// The "url" and "signature" of `entry`, which sits at `path` in the manifest.
Result<Download> download_from(const json& entry, const std::vector<std::string_view>& path) {
  const auto path_of = [&](std::string_view name) {
    std::vector<std::string_view> names(path);
    names.push_back(name);
    return member_path(names);
  };
  auto url = required_text(entry, "url", path_of("url"));
  if (!url) return fail(url.error());
  auto signature = required_text(entry, "signature", path_of("signature"));
  if (!signature) return fail(signature.error());
  if (!is_https_address(*url))
    return fail(invalid(fmt::format("the download address {} is not an https address", shown(*url))));
  // Called for its error alone, to learn whether the signature text can be read. The comment is
  // dropped, and nothing is verified against a key or an archive here.
  if (auto readable = trusted_comment(*signature); !readable) return fail(readable.error());
  return Download{std::move(*url), std::move(*signature)};
}

// The platform's entry under "platforms", else the top-level pair.
Result<Download> download_for(const json& manifest, std::string_view platform_key, std::string_view version) {
  // An entry for the platform decides: if it is there but incomplete, that is an error and the
  // top-level pair is not tried. The pair serves when "platforms" or the entry is absent.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object())
      return fail(invalid(fmt::format("\"platforms\" is {}, not an object", a_type(*platforms))));
    if (const auto entry = platforms->find(platform_key); entry != platforms->end()) {
      if (!entry->is_object())
        return fail(
            invalid(fmt::format("{} is {}, not an object", member_path({"platforms", platform_key}), a_type(*entry))));
      return download_from(*entry, {"platforms", platform_key});
    }
  }
  if (manifest.contains("url") || manifest.contains("signature")) return download_from(manifest, {});
  return fail(
      invalid(fmt::format("it offers version {} but no download for {} (neither {} nor a top-level "
                          "\"url\" and \"signature\")",
                          shown(version), shown(platform_key), member_path({"platforms", platform_key}))));
}

// Removes every leading "v": "v1.2.3" and "vv1.2.3" both give "1.2.3". Text of nothing but "v"
// gives an empty view, which parse_version refuses.
std::string_view without_leading_v(std::string_view text) {
  const auto start = text.find_first_not_of('v');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  const auto first = parse_version(a);
  if (!first) return fail(not_a_version(a, first.error()));
  const auto second = parse_version(b);
  if (!second) return fail(not_a_version(b, second.error()));
  return compare(*first, *second);
}

Result<std::optional<UpdateOffer>> read_manifest(std::string_view body, std::string_view current_version,
                                                 std::string_view platform_key) {
  // Parsed as it stands: unlike the offered version, a running version with a "v" in front is an
  // error.
  const auto running = parse_version(current_version);
  if (!running) return fail(fmt::format("The running version {}", not_a_version(current_version, running.error())));
  if (body.size() > kMaxManifestBytes)
    return fail(invalid(fmt::format("it is larger than 1 MiB ({} bytes)", body.size())));

  auto manifest = parse_document(body);
  if (!manifest) return fail(manifest.error());
  if (!manifest->is_object()) return fail(invalid(fmt::format("it is {}, not a JSON object", a_type(*manifest))));

  const auto given = offered_version_text(*manifest);
  if (!given) return fail(given.error());
  // A view into `given`, which must stay alive until the offer copies the text.
  const std::string_view bare = without_leading_v(*given);
  const auto offered = parse_version(bare);
  if (!offered) return fail(invalid(fmt::format("the offered version {}", not_a_version(*given, offered.error()))));

  // Notes and date are checked before the versions are compared, so a malformed one fails even
  // when there is nothing newer to offer.
  auto notes = optional_text(*manifest, "notes", member_path({"notes"}));
  if (!notes) return fail(notes.error());
  auto pub_date = publication_date(*manifest);
  if (!pub_date) return fail(pub_date.error());

  // Equal counts as not newer, and build metadata does not matter: 1.2.0+5 offered to a running
  // 1.2.0 gives no offer. Downloads are looked at only after this, so an old manifest without one
  // for this platform is not an error.
  if (compare(*offered, *running) <= 0) return std::nullopt;

  auto download = download_for(*manifest, platform_key, bare);
  if (!download) return fail(download.error());
  return UpdateOffer{
      .version = std::string(bare),
      .notes = std::move(*notes),
      .pub_date = std::move(*pub_date),
      .url = std::move(download->url),
      .signature = std::move(download->signature),
      .raw = std::move(*manifest),
  };
}

}  // namespace foldmix::update
