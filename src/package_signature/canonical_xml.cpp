#include "package_signature/canonical_xml.hpp"

#include <fmt/format.h>
#include <libxml/c14n.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <memory>

namespace foldmix::package_signature {
namespace {

// Whether a node belongs to the subset below `data`. Namespace and attribute
// nodes are asked about with the element that holds them as `parent`.
int in_subset(void* data, xmlNode* node, xmlNode* parent) {
  const auto* top = static_cast<const xmlNode*>(data);
  const bool held = node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE;
  for (const xmlNode* at = held ? parent : node; at != nullptr; at = at->parent)
    if (at == top) return 1;
  return 0;
}

int append_output(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
  return length;
}

struct OutputBufferClose {
  void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
};

void ignore_error(void*, xmlError*) {}

// The canonicalizer reports what it refuses through libxml2's error
// handler, which would print it: kept quiet while it runs on this thread.
class QuietErrors {
 public:
  QuietErrors() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, ignore_error);
  }
  ~QuietErrors() { xmlSetStructuredErrorFunc(context_, handler_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

}  // namespace

Result<std::string> canonical_form(xmlNode* element) {
  std::string out;
  std::unique_ptr<xmlOutputBuffer, OutputBufferClose> buffer(
      xmlOutputBufferCreateIO(append_output, nullptr, &out, nullptr));
  if (!buffer) return fail("out of memory");
  QuietErrors quiet;
  if (xmlC14NExecute(element->doc, in_subset, element, XML_C14N_1_0, nullptr, 0, buffer.get()) < 0)
    return fail(
        fmt::format("the {} element cannot be put in canonical form", reinterpret_cast<const char*>(element->name)));
  buffer.reset();
  return out;
}

}  // namespace foldmix::package_signature
