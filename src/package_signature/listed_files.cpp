/*
 * Reads the Reference elements of a manifest into paths and SHA-256 digests. read_listed_files
 * passes each Reference to read_listed_file, which has listed_path decode and judge the URI and
 * then reads the digest. The URIs are kept as written in a second list, index for index with the
 * files, so that same_path_problem can compare spellings at the end. The first failure ends the
 * reading, and no partial list is returned.
 */
#include "package_signature/listed_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>

#include "common/excerpt.hpp"
#include "common/text.hpp"
#include "package_signature/algorithms.hpp"
#include "package_signature/base64.hpp"
#include "package_signature/file_list_check.hpp"
#include "package_signature/reference_uri.hpp"
#include "package_signature/xml_elements.hpp"

namespace foldmix::package_signature {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "name:" before any "/": the URI names a scheme, not a file.
bool has_scheme(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view head = uri.substr(0, colon);
  // A "/" is not a scheme character, so "a/b:c" counts as a path while "a:b" counts as a scheme.
  return std::ranges::all_of(head, is_scheme_char);
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::string not_plain(std::string_view uri) {
  return fmt::format("the signature lists {}, which is not a plain relative path", quoted_excerpt(uri));
}

// The path in the package a file's Reference URI names: a relative
// reference, percent-decoded to UTF-8.
Result<std::string> listed_path(std::string_view uri) {
  // These tests need the URI as written: "#a" is a fragment, while "%23a" names a file called "#a"
  // and must pass.
  if (uri.empty() || uri.front() == '#' || has_scheme(uri)) return fail(not_plain(uri));
  auto path = percent_decoded(uri);
  if (!path)
    return fail(fmt::format("the signature lists {}, which has a \"%\" not followed by two hex digits",
                            quoted_excerpt(uri)));
  if (!is_valid_utf8(*path))
    return fail(fmt::format("the signature lists {}, which does not decode to UTF-8 text", quoted_excerpt(uri)));
  // Tested after decoding, because "%2e%2e/a" shows its ".." part only then.
  if (!is_plain_relative_path(*path)) return fail(not_plain(uri));
  return std::move(*path);
}

// Leaves the URI as written in `uri` for same_path_problem, apart from the path it returns.
Result<ListedFile> read_listed_file(const xmlNode* reference, std::string& uri) {
  auto found = attribute(reference, "URI");
  if (!found) return fail("a Reference in the list of files has no URI");
  uri = std::move(*found);
  auto path = listed_path(uri);
  if (!path) return fail(path.error());
  const std::string what = "reference to " + excerpt(uri);
  // The listed digest is compared with the digest of the file's own bytes, so there is no place
  // for a transform in between.
  if (!children_named(reference, kDsigNamespace, "Transforms").empty())
    return fail(fmt::format("the {} has transforms, which a file's reference cannot have", what));
  auto digest = read_sha256_digest(reference, what);
  if (!digest) return fail(digest.error());
  return ListedFile{std::move(*path), *digest};
}

// Two URIs written differently that decode to one path. The same URI
// twice is left to the comparison with the package, which names the file.
std::optional<std::string> same_path_problem(std::span<const ListedFile> files, std::span<const std::string> uris) {
  // Maps a decoded path to the first URI seen for it. Keys and values are views into the two
  // lists, which must not change meanwhile.
  std::unordered_map<std::string_view, std::string_view> uri_of;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto [at, added] = uri_of.emplace(files[i].path, uris[i]);
    // "a%40b" and "a@b" both decode to "a@b" and are refused here; "a@b" listed twice has equal
    // URIs and goes through.
    if (!added && at->second != uris[i])
      return fmt::format("the signature lists {} and {}, which name the same file {}", quoted_excerpt(at->second),
                         quoted_excerpt(uris[i]), shown_path(files[i].path));
  }
  return std::nullopt;
}

}  // namespace

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (std::ranges::any_of(path, [](char c) { return c == '\\' || is_control(c); })) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // Without a further "/", npos as the length takes the rest of the path. "a//b" gives "a" and
    // then an empty part, and "a/" ends in an empty part, so both are refused.
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Sha256> read_sha256_digest(const xmlNode* reference, std::string_view what) {
  auto method = only_child(reference, kDsigNamespace, "DigestMethod");
  if (!method) return fail(method.error());
  const std::string algorithm = attribute(*method, "Algorithm").value_or("");
  if (algorithm != kSha256)
    return fail(fmt::format("the digest method {} of the {} is not supported", quoted_excerpt(algorithm), what));
  auto value = only_child(reference, kDsigNamespace, "DigestValue");
  if (!value) return fail(value.error());
  const auto bytes = decode_base64(text_of(*value), Sha256{}.size());
  // The limit given to decode_base64 is an upper bound, so a value that decodes to fewer than 32
  // bytes has to be caught here, before the copy below reads 32.
  if (!bytes || bytes->size() != Sha256{}.size())
    return fail(fmt::format("the digest of the {} is not a SHA-256 digest in Base64", what));
  Sha256 digest{};
  std::memcpy(digest.data(), bytes->data(), digest.size());
  return digest;
}

Result<std::vector<ListedFile>> read_listed_files(const xmlNode* manifest) {
  std::vector<ListedFile> files;
  std::vector<std::string> uris;
  for (const xmlNode* reference : children_named(manifest, kDsigNamespace, "Reference")) {
    // The slot for the URI is added before the file is read, which keeps uris[i] beside files[i];
    // a failure drops both lists.
    auto file = read_listed_file(reference, uris.emplace_back());
    if (!file) return fail(file.error());
    files.push_back(std::move(*file));
  }
  if (auto problem = same_path_problem(files, uris)) return fail(*problem);
  return files;
}

}  // namespace foldmix::package_signature
