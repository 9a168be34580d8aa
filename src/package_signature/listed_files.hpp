#pragma once

// The files a signature lists: the References of its Manifest, each a path
// in the package (its URI percent-decoded, see reference_uri.hpp) and the
// SHA-256 of the file's bytes.

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

struct ListedFile {
  std::string path;  // decoded
  Sha256 sha256{};
};

// Whether a decoded path is a plain path inside the package: relative, no
// empty, "." or ".." part, no backslash or control character (NUL
// included).
bool is_plain_relative_path(std::string_view path);

// The SHA-256 digest a Reference (or a Manifest's Reference) carries: its
// DigestMethod must be SHA-256. `what` names the reference in failures.
Result<Sha256> read_sha256_digest(const xmlNode* reference, std::string_view what);

// The files the Manifest lists, in its order. A URI with a scheme or a
// fragment, a bad escape, a decoded path that is not UTF-8 or not plain, or
// two URIs that decode to one path are refused, naming the URI.
Result<std::vector<ListedFile>> read_listed_files(const xmlNode* manifest);

}  // namespace foldmix::package_signature
