#pragma once

// The signature file parsed as the hostile text it may be: a size cap, no
// document type (so no entities beyond XML's own five), no network, no
// XInclude, caps on elements, their depth, the attributes of one element and
// of all, the namespaces declared and processing instructions; comments are
// not kept. The caps keep parsing and canonicalizing short for any file
// under the size cap: libxml2 takes time that grows with the square of an
// element's attributes to parse it, canonical XML with the namespaces in
// scope times the elements, and every node kept costs its allocation.
// Blank text between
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
// Published signature files have at most three attributes on an element,
// about two a listed file, declare two namespaces and hold no processing
// instruction.
inline constexpr std::size_t kMaxAttributes = 16;
inline constexpr std::size_t kMaxAttributesInAll = 300'000;
inline constexpr std::size_t kMaxNamespaceDeclarations = 8;
inline constexpr std::size_t kMaxProcessingInstructions = 16;

struct XmlDocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

// The parsed document, or why it was refused.
Result<XmlDocument> parse_signature_file(std::string_view text);

}  // namespace foldmix::package_signature
