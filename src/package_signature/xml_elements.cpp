/*
 * Finds, counts and reads elements in a libxml2 tree. Some functions look at direct children,
 * others walk the whole subtree, and both match elements by namespace URI and local name through
 * one test. Nodes handed back still belong to their document, while text and attribute values are
 * copies.
 */
#include "package_signature/xml_elements.hpp"

#include <fmt/format.h>

#include <memory>

namespace foldmix::package_signature {
namespace {

// Null becomes an empty view; the view borrows the text and must not outlive it.
std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

// Calls `visit` on each element under `top`, `top` included, in document
// order. Depth is bounded by the parser, so recursion is safe.
template <class Visit>
void for_each_element(xmlNode* top, const Visit& visit) {
  // Text and other non-element nodes end the walk here, so visitors need not check the type.
  if (top->type != XML_ELEMENT_NODE) return;
  visit(top);
  for (xmlNode* child = top->children; child != nullptr; child = child->next) for_each_element(child, visit);
}

}  // namespace

// The prefix plays no part: a:Item and b:Item match alike when both prefixes stand for the same
// URI. An element in no namespace matches an empty URI.
bool is_element(const xmlNode* node, std::string_view namespace_uri, std::string_view name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || view(node->name) != name) return false;
  const std::string_view node_namespace = node->ns == nullptr ? std::string_view() : view(node->ns->href);
  return node_namespace == namespace_uri;
}

std::vector<xmlNode*> children_named(const xmlNode* parent, std::string_view namespace_uri, std::string_view name) {
  std::vector<xmlNode*> found;
  for (xmlNode* child = parent->children; child != nullptr; child = child->next)
    if (is_element(child, namespace_uri, name)) found.push_back(child);
  return found;
}

// Two matches are an error rather than a choice of the first, so no duplicate goes unnoticed.
Result<xmlNode*> only_child(const xmlNode* parent, std::string_view namespace_uri, std::string_view name) {
  const std::vector<xmlNode*> found = children_named(parent, namespace_uri, name);
  if (found.empty()) return fail(fmt::format("the {} element has no {}", view(parent->name), name));
  if (found.size() > 1) return fail(fmt::format("the {} element has more than one {}", view(parent->name), name));
  return found.front();
}

// Finds attributes in no namespace; a missing one gives nullopt, an empty one an empty string.
std::optional<std::string> attribute(const xmlNode* element, const char* name) {
  XmlText value(xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(name)));
  if (!value) return std::nullopt;
  return std::string(view(value.get()));
}

// Joins the text of nested elements too, not just the element's own.
std::string text_of(const xmlNode* element) {
  XmlText text(xmlNodeGetContent(element));
  return std::string(view(text.get()));
}

std::size_t count_elements(const xmlNode* top, std::string_view namespace_uri, std::string_view name) {
  std::size_t count = 0;
  for_each_element(const_cast<xmlNode*>(top), [&](xmlNode* element) {
    if (is_element(element, namespace_uri, name)) ++count;
  });
  return count;
}

std::size_t count_all_elements(const xmlNode* top) {
  std::size_t count = 0;
  for_each_element(const_cast<xmlNode*>(top), [&](xmlNode*) { ++count; });
  return count;
}

// Returns all matches, so a caller can tell when a value meant to be unique occurs twice.
std::vector<xmlNode*> elements_with_attribute(xmlNode* top, const char* name, std::string_view value) {
  std::vector<xmlNode*> found;
  for_each_element(top, [&](xmlNode* element) {
    // A missing attribute equals no value, not even an empty one.
    if (attribute(element, name) == value) found.push_back(element);
  });
  return found;
}

}  // namespace foldmix::package_signature
