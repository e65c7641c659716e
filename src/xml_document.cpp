// The configuration document over libxml2: a strict parse that refuses the
// whole text on its first well-formedness error or on a document type
// declaration, reads nothing but the bytes it is given and prints nothing;
// then the node operations with the meanings the readers rely on.
#include "xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace {

// No recovery, no DTD loading, no entity substitution, no network; and no
// XML_PARSE_HUGE, so libxml2's limits on depth and sizes stay in force.
constexpr int kParseOptions = XML_PARSE_NONET;

using Document = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;
using ParserContext = std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)>;

std::string_view Chars(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  std::string qualified;
  if (ns != nullptr && ns->prefix != nullptr) {
    qualified = Chars(ns->prefix);
    qualified += ':';
  }
  qualified += Chars(name);
  return qualified;
}

// libxml2's messages end in a line break and some span two lines; a console
// line holds one.
std::string Located(std::string_view message, int line, int column) {
  std::string text;
  for (const char c : message) {
    if (c != '\n' && c != '\r') {
      text += c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// The first error of one parse: the ones libxml2 reports after it mostly
// follow from it.
struct ParseFault {
  std::string first;

  void Note(std::string_view message, int line, int column) {
    if (first.empty()) first = Located(message, line, column);
  }
};

// Warnings (an unsupported version number, a relative namespace URI) leave
// the document well-formed; every error refuses it, also one that libxml2
// raises without clearing its well-formed flag (such as running out of memory).
// The namespace rules are not XML 1.0's: a document that breaks them (an
// undeclared prefix, xmlns:p="") is well-formed, and its names stay as written.
void CollectError(void* fault, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR || error->domain == XML_FROM_NAMESPACE) return;
  static_cast<ParseFault*>(fault)->Note(error->message != nullptr ? error->message : "XML error",
                                        error->line, error->int2);
}

void IgnoreGenericError(void* /*context*/, const char* /*format*/, ...) {}

// Routes libxml2's reports of this thread to the fault while it lives, so
// none reaches standard error. libxml2 keeps these handlers per thread:
// parses in other threads keep theirs.
class ErrorRouting {
 public:
  explicit ErrorRouting(ParseFault& fault)
      : FStructured(xmlStructuredError),
        FStructuredContext(xmlStructuredErrorContext),
        FGeneric(xmlGenericError),
        FGenericContext(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(&fault, CollectError);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~ErrorRouting() {
    xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
    xmlSetGenericErrorFunc(FGenericContext, FGeneric);
  }
  ErrorRouting(const ErrorRouting&) = delete;
  ErrorRouting& operator=(const ErrorRouting&) = delete;

 private:
  xmlStructuredErrorFunc FStructured;
  void* FStructuredContext;
  xmlGenericErrorFunc FGeneric;
  void* FGenericContext;
};

xmlParserInputPtr RefuseExternalEntity(const char* /*url*/, const char* /*id*/,
                                       xmlParserCtxtPtr /*context*/) {
  return nullptr;
}

void InitialiseParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Process-wide; a second line of defence behind the refused DTD.
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
}

// Called when a DOCTYPE has been read up to its internal subset: the parse
// ends here, so no entity is ever declared, expanded or loaded.
void RefuseDocumentType(void* userData, const xmlChar* /*name*/, const xmlChar* /*publicId*/,
                        const xmlChar* /*systemId*/) {
  const auto context = static_cast<xmlParserCtxtPtr>(userData);
  static_cast<ParseFault*>(context->_private)
      ->Note("A document type declaration is not allowed", xmlSAX2GetLineNumber(context),
             xmlSAX2GetColumnNumber(context));
  xmlStopParser(context);
}

// The node after this one in document order below top; nullptr after the
// last. Only elements are entered (an entity reference's children belong to
// its declaration).
TXMLNode NextBelow(TXMLNode current, TXMLNode top) {
  if (current->type == XML_ELEMENT_NODE && current->children != nullptr) return current->children;
  while (current != top && current->next == nullptr) current = current->parent;
  return current == top ? nullptr : current->next;
}

const xmlNode* AsNode(const xmlDoc* document) {
  // libxml2's own convention: a document begins with the fields of a node.
  return reinterpret_cast<const xmlNode*>(document);
}

void DropWhitespaceOnlyText(xmlDoc* document) {
  const xmlNode* top = AsNode(document);
  xmlNode* node = document->children;
  while (node != nullptr) {
    xmlNode* next = const_cast<xmlNode*>(NextBelow(node, top));
    if (node->type == XML_TEXT_NODE && xmlIsBlankNode(node)) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
    node = next;
  }
}

// libxml2 reads namespace declarations apart from other attributes, and it
// drops one that breaks a namespace rule (xmlns:p="") before it looks for a
// repeat, while xmlns:xml with its own namespace is no attribute to it at all:
// a start tag may then name one attribute twice unseen. Read a second time
// without namespaces, every attribute name is as written, prefix included, and
// libxml2 refuses each repeat. Nothing is built.
void RefuseRepeatedAttributeNames(std::string_view text) {
  const ParserContext context(xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())),
                              xmlFreeParserCtxt);
  if (!context) throw EXMLDocumentError("Out of memory for the XML parser");
  xmlCtxtUseOptions(context.get(), kParseOptions);
  xmlSAXHandler namesAsWritten{};
  namesAsWritten.initialized = 1;  // not XML_SAX2_MAGIC: the reading without namespaces
  *context->sax = namesAsWritten;
  ParseFault fault;
  const ErrorRouting routing(fault);
  xmlParseDocument(context.get());
  if (!fault.first.empty()) throw EXMLDocumentError(fault.first);
  if (!context->wellFormed) throw EXMLDocumentError("The document is not well-formed");
}

Document Parse(std::string_view text) {
  InitialiseParserOnce();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw EXMLDocumentError("The document is too large (" + std::to_string(text.size()) +
                            " bytes)");
  }
  const ParserContext context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context) throw EXMLDocumentError("Out of memory for the XML parser");
  ParseFault fault;
  context->_private = &fault;
  context->sax->internalSubset = RefuseDocumentType;

  Document document(nullptr, xmlFreeDoc);
  {
    const ErrorRouting routing(fault);
    document.reset(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                     nullptr, nullptr, kParseOptions));
  }
  // libxml2 takes a NUL byte after the root element for the end of the text
  // and reports nothing: what it left unread is content after the root.
  const xmlParserInputPtr input = context->input;
  if (input != nullptr && input->cur != nullptr && input->cur < input->end) {
    fault.Note("Extra content at the end of the document", xmlSAX2GetLineNumber(context.get()),
               xmlSAX2GetColumnNumber(context.get()));
  }
  if (!fault.first.empty()) throw EXMLDocumentError(fault.first);
  if (!document || !context->wellFormed) throw EXMLDocumentError("The document is not well-formed");
  if (document->intSubset != nullptr || document->extSubset != nullptr) {
    throw EXMLDocumentError("A document type declaration is not allowed");
  }
  if (xmlDocGetRootElement(document.get()) == nullptr) {
    throw EXMLDocumentError("The document has no root element");
  }
  RefuseRepeatedAttributeNames(text);
  DropWhitespaceOnlyText(document.get());
  return document;
}

}  // namespace

TXMLDocument::TXMLDocument(std::string_view text) : FDocument(Parse(text)) {}

TXMLNode TXMLDocument::Document() const { return AsNode(FDocument.get()); }

TXMLNode FirstChildNode(TXMLNode node) { return node == nullptr ? nullptr : node->children; }

TXMLNode NextSiblingNode(TXMLNode node) { return node == nullptr ? nullptr : node->next; }

std::string NodeName(TXMLNode node) {
  if (node == nullptr) return "";
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return QualifiedName(node->ns, node->name);
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_PI_NODE:
      return std::string(Chars(node->name));
    case XML_DOCUMENT_NODE:
      return "#document";
    default: {
      std::string name = "#";
      name += std::to_string(static_cast<int>(node->type));
      return name;
    }
  }
}

std::optional<std::string> Attribute(TXMLNode node, std::string_view name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return std::nullopt;
  for (const xmlAttr* attribute = node->properties; attribute != nullptr;
       attribute = attribute->next) {
    if (QualifiedName(attribute->ns, attribute->name) != name) continue;
    std::string value;
    for (TXMLNode part = attribute->children; part != nullptr; part = part->next) {
      if (part->type == XML_TEXT_NODE) value += Chars(part->content);
    }
    return value;
  }
  return std::nullopt;
}

std::string TextContent(TXMLNode node) {
  std::string text;
  if (node == nullptr) return text;
  for (TXMLNode current = node->children; current != nullptr; current = NextBelow(current, node)) {
    if (current->type == XML_TEXT_NODE || current->type == XML_CDATA_SECTION_NODE) {
      text += Chars(current->content);
    }
  }
  return text;
}

TXMLNode FindNode(TXMLNode node, std::string_view name) {
  for (TXMLNode child = FirstChildNode(node); child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && QualifiedName(child->ns, child->name) == name) return child;
  }
  return nullptr;
}
