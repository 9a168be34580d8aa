#include "package_signature/xml_document.hpp"

#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <mutex>
#include <string>

#include "common/excerpt.hpp"
#include "common/text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// What the parse has seen so far, kept in the context's user slot; the
// first refusal stops the parser.
struct Limits {
  std::size_t elements = 0;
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
  xmlSAX2StartElementNs(user, name, prefix, uri, namespaces, namespace_pairs, attributes, defaulted, attribute_values);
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
  static std::once_flag started;
  std::call_once(started, xmlInitParser);

  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> context(xmlNewParserCtxt());
  if (!context || context->sax == nullptr) return fail("the signature file cannot be read: out of memory");
  Limits limits;
  context->_private = &limits;
  context->sax->internalSubset = on_document_type;
  context->sax->startElementNs = on_element;

  XmlDocument document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
  if (!limits.refusal.empty()) return fail(limits.refusal);
  if (!document || !context->wellFormed) return fail(parse_error(context.get()));
  if (document->intSubset != nullptr || document->extSubset != nullptr)
    return fail("the signature file declares a document type, which is not allowed");
  return document;
}

}  // namespace foldmix::package_signature
