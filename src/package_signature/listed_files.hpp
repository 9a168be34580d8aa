#pragma once

// The files a signature lists: the References of its Manifest, each a path
// in the package and the SHA-256 of the file's bytes.

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

struct ListedFile {
  std::string path;
  Sha256 sha256{};
};

// Whether a Reference URI is a plain path inside the package: relative, no
// scheme or fragment, no empty, "." or ".." part, no backslash or control
// character.
bool is_plain_relative_path(std::string_view uri);

// The SHA-256 digest a Reference (or a Manifest's Reference) carries: its
// DigestMethod must be SHA-256. `what` names the reference in failures.
Result<Sha256> read_sha256_digest(const xmlNode* reference, std::string_view what);

// The files the Manifest lists, in its order.
Result<std::vector<ListedFile>> read_listed_files(const xmlNode* manifest);

}  // namespace foldmix::package_signature
