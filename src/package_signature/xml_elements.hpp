#pragma once

// Finding one's way in a parsed signature file: child elements by namespace
// and name, unqualified attributes and text.

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace foldmix::package_signature {

bool is_element(const xmlNode* node, std::string_view namespace_uri, std::string_view name);

// The child elements of `parent` with this namespace and name, in order.
std::vector<xmlNode*> children_named(const xmlNode* parent, std::string_view namespace_uri, std::string_view name);

// The one child element with this namespace and name; fails, naming it,
// when there is none or more than one.
Result<xmlNode*> only_child(const xmlNode* parent, std::string_view namespace_uri, std::string_view name);

// The value of the attribute `name` in no namespace.
std::optional<std::string> attribute(const xmlNode* element, const char* name);

// The text inside the element.
std::string text_of(const xmlNode* element);

// The number of elements in the subtree under `top`, `top` included, with
// this namespace and name.
std::size_t count_elements(const xmlNode* top, std::string_view namespace_uri, std::string_view name);

// The number of elements in the subtree under `top`, `top` included.
std::size_t count_all_elements(const xmlNode* top);

// The elements in the subtree under `top` whose attribute `name` in no
// namespace has the value `value`.
std::vector<xmlNode*> elements_with_attribute(xmlNode* top, const char* name, std::string_view value);

}  // namespace foldmix::package_signature
