#include "package_signature/xml_document.hpp"

#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "common/excerpt.hpp"
#include "common/text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Where the markup that starts at `at` ('<') ends, for the markup that has
// no attributes: a comment, CDATA, a processing instruction; npos for other
// markup.
std::size_t end_of_markup_without_attributes(std::string_view text, std::size_t at) {
  for (const auto& [open, close] : {std::pair{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}}) {
    if (!text.substr(at).starts_with(open)) continue;
    const std::size_t end = text.find(close, at + std::string_view(open).size());
    return end == std::string_view::npos ? text.size() : end + std::string_view(close).size();
  }
  return std::string_view::npos;
}

// The most attributes, namespace declarations among them, that one tag in
// the raw text has: each is a "=" outside a quoted value. libxml2 compares a
// tag's attributes with each other before any callback sees the tag, so the
// count is taken before parsing. A "<" ends a tag wherever it is: it cannot
// be in a well-formed one, and a count that starts afresh there misses
// nothing the parser would read as this tag's.
std::size_t most_attributes_on_a_tag(std::string_view text) {
  std::size_t most = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos;) {
    if (const std::size_t end = end_of_markup_without_attributes(text, at); end != std::string_view::npos) {
      at = text.find('<', end);
      continue;
    }
    std::size_t count = 0;
    char quote = 0;
    for (++at; at < text.size() && text[at] != '<'; ++at) {
      const char c = text[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        ++count;
      } else if (c == '>') {
        break;
      }
    }
    most = std::max(most, count);
    at = text.find('<', at);
  }
  return most;
}

// What the parse has seen so far, kept in the context's user slot; the
// first refusal stops the parser.
struct Limits {
  std::size_t elements = 0;
  std::size_t attributes = 0;
  std::size_t namespace_declarations = 0;
  std::size_t processing_instructions = 0;
  std::string refusal;
};

void refuse(xmlParserCtxt* context, std::string why) {
  auto* limits = static_cast<Limits*>(context->_private);
  if (limits->refusal.empty()) limits->refusal = std::move(why);
  xmlStopParser(context);
}

void on_document_type(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(static_cast<xmlParserCtxt*>(user), "the signature file declares a document type, which is not allowed");
}

void on_element(void* user, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                const xmlChar** namespace_pairs, int attributes, int defaulted, const xmlChar** attribute_values) {
  auto* context = static_cast<xmlParserCtxt*>(user);
  auto* limits = static_cast<Limits*>(context->_private);
  // The element's parents are on the name stack; it is not there yet.
  if (context->nameNr >= kMaxDepth)
    return refuse(context, fmt::format("the signature file nests elements more than {} deep", kMaxDepth));
  if (++limits->elements > kMaxElements)
    return refuse(context, fmt::format("the signature file has more than {} elements", kMaxElements));
  limits->attributes += static_cast<std::size_t>(attributes);
  if (limits->attributes > kMaxAttributesInAll)
    return refuse(context, fmt::format("the signature file has more than {} attributes", kMaxAttributesInAll));
  limits->namespace_declarations += static_cast<std::size_t>(namespaces);
  if (limits->namespace_declarations > kMaxNamespaceDeclarations)
    return refuse(context,
                  fmt::format("the signature file declares more than {} namespaces", kMaxNamespaceDeclarations));
  xmlSAX2StartElementNs(user, name, prefix, uri, namespaces, namespace_pairs, attributes, defaulted, attribute_values);
}

void on_processing_instruction(void* user, const xmlChar* target, const xmlChar* data) {
  auto* context = static_cast<xmlParserCtxt*>(user);
  if (++static_cast<Limits*>(context->_private)->processing_instructions > kMaxProcessingInstructions)
    return refuse(context, fmt::format("the signature file has more than {} processing instructions",
                                       kMaxProcessingInstructions));
  xmlSAX2ProcessingInstruction(user, target, data);
}

// libxml2's message on one line: some span two, showing the bytes at fault.
std::string one_line(std::string_view message) {
  std::string line;
  for (char c : trim_white_space(message)) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!blank)
      line += c;
    else if (!line.ends_with(' '))
      line += ' ';
  }
  return line;
}

std::string parse_error(xmlParserCtxt* context) {
  const xmlError* error = xmlCtxtGetLastError(context);
  if (error == nullptr || error->message == nullptr) return "the signature file is not well-formed XML";
  return fmt::format("the signature file is not well-formed XML: {} (line {})",
                     excerpt(lossy_utf8(one_line(error->message))), error->line);
}

}  // namespace

Result<XmlDocument> parse_signature_file(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes)
    return fail(std::string(kSignatureFileTooLarge));
  if (most_attributes_on_a_tag(text) > kMaxAttributes)
    return fail(fmt::format("the signature file has an element with more than {} attributes", kMaxAttributes));
  static std::once_flag started;
  std::call_once(started, xmlInitParser);

  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> context(xmlNewParserCtxt());
  if (!context || context->sax == nullptr) return fail("the signature file cannot be read: out of memory");
  Limits limits;
  context->_private = &limits;
  context->sax->internalSubset = on_document_type;
  context->sax->startElementNs = on_element;
  context->sax->processingInstruction = on_processing_instruction;
  // Canonical XML without comments leaves them out: they are not kept.
  context->sax->comment = nullptr;

  XmlDocument document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
  if (!limits.refusal.empty()) return fail(limits.refusal);
  if (!document || !context->wellFormed) return fail(parse_error(context.get()));
  if (document->intSubset != nullptr || document->extSubset != nullptr)
    return fail("the signature file declares a document type, which is not allowed");
  return document;
}

}  // namespace foldmix::package_signature
