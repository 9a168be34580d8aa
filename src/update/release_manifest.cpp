/*
 * Turns the body of an update manifest into an offer, or into nothing when the version it names is
 * not newer than the running one. The body is parsed under fixed limits, then version, notes and
 * date are checked, and only after that are the versions compared. The download entry is looked up
 * last and just for a newer version. So a malformed date is an error even when there is nothing to
 * install, while a missing download for this platform is not.
 */
#include "update/release_manifest.hpp"

#include "common/excerpt.hpp"
#include "common/strict_json.hpp"
#include "platform/minisign.hpp"
#include "update/https_address.hpp"
#include "update/rfc3339_time.hpp"

#include <fmt/format.h>

#include <vector>

namespace foldmix::update {
namespace {

using nlohmann::json;

// The limit stands here twice, as a number (1 << 20 = 1,048,576 bytes) and as the text for
// messages; change both together.
constexpr strict_json::DocumentRules kDocumentRules{
    .max_bytes = std::size_t{1} << 20,
    .max_bytes_text = "1 MiB",
    .max_depth = 32,  // deep enough for any manifest
};

constexpr std::string_view kInvalid = "The update manifest is not valid: ";

std::string invalid(std::string_view why) { return fmt::format("{}{}", kInvalid, why); }

// The article is part of the result because callers put it into sentences such as "... is an
// array, not a text". Integers and floating-point values share the default case.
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

// Used for error messages only: the names are quoted one by one and joined with dots, so
// {"platforms", "url"} becomes two quoted names with a dot between them.
std::string member_path(const std::vector<std::string_view>& names) {
  std::string path;
  for (const auto name : names) {
    if (!path.empty()) path += '.';
    path += quoted_excerpt(name);
  }
  return path;
}

// A member that must be a text when present.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view name, const std::string& path) {
  // Absent and null differ: a missing member gives an empty optional, but "notes": null is found,
  // is not a string, and fails as "null, not a text".
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return fail(invalid(fmt::format("{} is {}, not a text", path, a_type(*it))));
  return it->get<std::string>();
}

// Builds on optional_text and turns absence into an error. An empty text counts as present and
// passes.
Result<std::string> required_text(const json& object, std::string_view name, const std::string& path) {
  auto text = optional_text(object, name, path);
  if (!text) return fail(text.error());
  if (!*text) return fail(invalid(fmt::format("{} is missing", path)));
  // The first star opens the Result, the second the optional; both were tested above.
  return std::move(**text);
}

// "version" wins over "name". A "version" of the wrong type is an error and does not fall through
// to "name"; an empty one is returned and left for the version parser to judge.
Result<std::string> offered_version_text(const json& manifest) {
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
  // Only a date that is present is tested; it is handed on exactly as written, not normalised.
  if (*date && !is_rfc3339_time(**date))
    return fail(invalid(fmt::format("pub_date {} is not an RFC 3339 time", quoted_excerpt(**date))));
  return date;
}

struct Download {
  std::string url;
  std::string signature;
};

// The "url" and "signature" of `entry`, which sits at `path` in the manifest.
Result<Download> download_from(const json& entry, const std::vector<std::string_view>& path) {
  // Copies the path for each message so that `path` stays usable. For the top-level pair the path
  // is empty and the result is just the member's own name.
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
    return fail(invalid(fmt::format("the download address {} is not an https address", quoted_excerpt(*url))));
  // Reads the signature's trusted comment only to learn now whether the text can be read, before a
  // download is offered. The archive is checked against a key later, in download_update.
  if (auto readable = platform::trusted_comment(*signature); !readable) return fail(readable.error());
  return Download{std::move(*url), std::move(*signature)};
}

// The platform's entry under "platforms", else the top-level pair.
Result<Download> download_for(const json& manifest, std::string_view platform_key, std::string_view version) {
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object())
      return fail(invalid(fmt::format("\"platforms\" is {}, not an object", a_type(*platforms))));
    // Once the platform has an entry, that entry decides: if it is malformed the manifest fails,
    // and the top-level pair is not tried.
    if (const auto entry = platforms->find(platform_key); entry != platforms->end()) {
      if (!entry->is_object())
        return fail(
            invalid(fmt::format("{} is {}, not an object", member_path({"platforms", platform_key}), a_type(*entry))));
      return download_from(*entry, {"platforms", platform_key});
    }
  }
  // One of the two members is enough to take this branch, so a manifest with a "url" alone is told
  // that its "signature" is missing, not that it has no download.
  if (manifest.contains("url") || manifest.contains("signature")) return download_from(manifest, {});
  return fail(
      invalid(fmt::format("it offers version {} but no download for {} (neither {} nor a top-level "
                          "\"url\" and \"signature\")",
                          quoted_excerpt(version), quoted_excerpt(platform_key), member_path({"platforms", platform_key}))));
}

// Drops all leading "v" characters, so "v1.2.0" and "vv1.2.0" both give "1.2.0", and a text of
// nothing but "v" gives an empty view. The result points into `text`, which must outlive it.
std::string_view without_leading_v(std::string_view text) {
  const auto start = text.find_first_not_of('v');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace

Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body, std::string_view current_version,
                                                        std::string_view platform_key) {
  // Parsed before the manifest, so that a bad running version is reported as such and not as a
  // fault of the manifest.
  const auto running = parse_semantic_version(current_version);
  if (!running) return fail(fmt::format("The running version {}", not_a_semantic_version(current_version, running.error())));

  auto manifest = strict_json::read_document(body, kDocumentRules);
  if (!manifest) return fail(invalid(manifest.error()));
  if (!manifest->is_object()) return fail(invalid(fmt::format("it is {}, not a JSON object", a_type(*manifest))));

  const auto given = offered_version_text(*manifest);
  if (!given) return fail(given.error());
  // A view into `given`, which therefore has to live until the offer is built. The error below
  // quotes `given` instead, to show the text as it was received.
  const std::string_view bare = without_leading_v(*given);
  const auto offered = parse_semantic_version(bare);
  if (!offered) return fail(invalid(fmt::format("the offered version {}", not_a_semantic_version(*given, offered.error()))));

  auto notes = optional_text(*manifest, "notes", member_path({"notes"}));
  if (!notes) return fail(notes.error());
  auto pub_date = publication_date(*manifest);
  if (!pub_date) return fail(pub_date.error());

  // Equal versions give no offer either: running 1.2.3 and offered 1.2.3 compare as 0.
  if (compare(*offered, *running) <= 0) return std::nullopt;

  auto download = download_for(*manifest, platform_key, bare);
  if (!download) return fail(download.error());
  // The other fields hold their own strings, so moving the whole JSON value into `raw` leaves them
  // intact.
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
