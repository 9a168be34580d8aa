#include "package_signature/listed_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "common/excerpt.hpp"
#include "package_signature/algorithms.hpp"
#include "package_signature/base64.hpp"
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
  return std::ranges::all_of(head, is_scheme_char);
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

Result<ListedFile> read_listed_file(const xmlNode* reference) {
  const auto uri = attribute(reference, "URI");
  if (!uri) return fail("a Reference in the list of files has no URI");
  if (!is_plain_relative_path(*uri))
    return fail(fmt::format("the signature lists {}, which is not a plain relative path", quoted_excerpt(*uri)));
  const std::string what = "reference to " + excerpt(*uri);
  if (!children_named(reference, kDsigNamespace, "Transforms").empty())
    return fail(fmt::format("the {} has transforms, which a file's reference cannot have", what));
  auto digest = read_sha256_digest(reference, what);
  if (!digest) return fail(digest.error());
  return ListedFile{*uri, *digest};
}

}  // namespace

bool is_plain_relative_path(std::string_view uri) {
  if (uri.empty() || uri.front() == '/' || uri.front() == '#' || has_scheme(uri)) return false;
  if (std::ranges::any_of(uri, [](char c) { return c == '\\' || is_control(c); })) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = uri.find('/', start);
    const std::string_view part = uri.substr(start, slash == std::string_view::npos ? slash : slash - start);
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
  if (!bytes || bytes->size() != Sha256{}.size())
    return fail(fmt::format("the digest of the {} is not a SHA-256 digest in Base64", what));
  Sha256 digest{};
  std::memcpy(digest.data(), bytes->data(), digest.size());
  return digest;
}

Result<std::vector<ListedFile>> read_listed_files(const xmlNode* manifest) {
  std::vector<ListedFile> files;
  for (const xmlNode* reference : children_named(manifest, kDsigNamespace, "Reference")) {
    auto file = read_listed_file(reference);
    if (!file) return fail(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace foldmix::package_signature
