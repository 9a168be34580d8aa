/*
 * Parses manifest text with pugixml and copies the wanted attributes out as strings. Both public
 * functions go through load_root and keep the document as a local. A node is only a handle into
 * that document, so values must be copied out before the function returns.
 */
#include "installer/manifest.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cstring>

namespace foldmix::installer {
namespace {

// pugixml's default flags leave parse_doctype out: a DOCTYPE is skipped,
// never read, and only the five predefined entities and character
// references are replaced; any other &name; stays as it is written.
constexpr unsigned kParseFlags = pugi::parse_default;

std::optional<std::string> attribute_text(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

// Gives the first `entry` under `list` whose Name equals `name`, or a null node, which tests
// false. pugixml lets calls on a null node return null or empty results, so a missing
// ExecutionEnvironment or list needs no check of its own and simply ends in no match.
pugi::xml_node child_named(const pugi::xml_node& parent, const char* list, const char* entry, std::string_view name) {
  for (const pugi::xml_node& child : parent.child(list).children(entry))
    if (child.attribute("Name").value() == name) return child;
  return {};
}

// The root element of the text read into `document`.
Result<pugi::xml_node> load_root(pugi::xml_document& document, std::string_view text) {
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (!parsed)
    return fail(fmt::format("it is not well-formed XML ({} at byte {})", parsed.description(), parsed.offset));
  return document.document_element();
}

}  // namespace

Result<std::optional<std::string>> read_root_attribute(std::string_view text, const char* name) {
  pugi::xml_document document;
  auto root = load_root(document, text);
  if (!root) return fail(root.error());
  return attribute_text(*root, name);
}

Result<CepManifest> parse_cep_manifest(std::string_view text) {
  pugi::xml_document document;
  auto loaded = load_root(document, text);
  if (!loaded) return fail(loaded.error());
  const pugi::xml_node root = *loaded;
  if (std::strcmp(root.name(), "ExtensionManifest") != 0) return fail("its root element is not ExtensionManifest");

  CepManifest manifest;
  manifest.bundle_id = attribute_text(root, "ExtensionBundleId");
  manifest.bundle_version = attribute_text(root, "ExtensionBundleVersion");
  const pugi::xml_node environment = root.child("ExecutionEnvironment");
  // A host without a Version becomes "" while a missing host leaves the field unset, so a caller
  // can tell the two apart. For the runtime below, both cases leave required_csxs unset.
  if (const auto host = child_named(environment, "HostList", "Host", kIllustratorHost))
    manifest.illustrator_versions = attribute_text(host, "Version").value_or("");
  if (const auto runtime = child_named(environment, "RequiredRuntimeList", "RequiredRuntime", kCsxsRuntime))
    manifest.required_csxs = attribute_text(runtime, "Version");
  return manifest;
}

}  // namespace foldmix::installer
