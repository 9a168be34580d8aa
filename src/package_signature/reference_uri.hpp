#pragma once

// A file's Reference URI in the signature's list of files is a relative URI
// reference (RFC 3986): its bytes are the file's path in the package, UTF-8,
// percent-encoded where a URI cannot hold them as they are. Other signing
// tools encode more or less than this one does ("@" as "%40", say), so the
// reader decodes whatever is encoded and takes every other byte as it is.

#include <optional>
#include <string>
#include <string_view>

namespace foldmix::package_signature {

// The URI for a path: every byte other than an RFC 3986 unreserved
// character (letters, digits, "-", ".", "_", "~") and "/" written as "%XX",
// upper-case hex.
std::string percent_encoded(std::string_view path);

// The bytes the URI stands for, each "%XX" (either case) decoded; nothing
// when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view uri);

}  // namespace foldmix::package_signature
