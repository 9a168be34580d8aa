#pragma once

// The signature file parsed as the hostile text it may be: a size cap, no
// document type (so no entities beyond XML's own five), no network, no
// XInclude, a cap on elements and on their depth. Blank text between
// elements is dropped while parsing: published signature files are
// pretty-printed after they were signed, and what was signed had none.

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "package_signature/package_signature.hpp"

namespace foldmix::package_signature {

// A package of ten thousand files needs about four elements a file.
inline constexpr std::size_t kMaxElements = 300'000;
inline constexpr int kMaxDepth = 32;

struct XmlDocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

// The parsed document, or why it was refused.
Result<XmlDocument> parse_signature_file(std::string_view text);

}  // namespace foldmix::package_signature
