#pragma once

// Canonical XML 1.0 without comments of one element and everything below
// it, taken as a subset of its document the way XML signatures take it: the
// namespaces in scope and the xml: attributes it inherits from the elements
// above it are written on it.

#include <libxml/tree.h>

#include <string>

#include "common/result.hpp"

namespace foldmix::package_signature {

Result<std::string> canonical_form(xmlNode* element);

}  // namespace foldmix::package_signature
