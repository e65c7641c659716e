// The parsed configuration document and the handful of node operations that
// its readers use. Whitespace-only text is no node, comments and processing
// instructions are; every walk over the tree is iterative, so nesting depth
// costs heap, never stack.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <libxml/tree.h>

// A node of a parsed document; nullptr stands for none. It points into its
// document and is valid as long as that lives.
using TXMLNode = const xmlNode*;

// A text that is not one well-formed XML document; what() says what and where.
class EXMLDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXMLDocument {
 public:
  // Parses the whole text strictly; throws EXMLDocumentError on the first
  // well-formedness error (among them an attribute name, as written, given
  // twice in one start tag) and on any document type declaration. Nothing
  // outside the text is ever read. Safe to call from several threads at once.
  explicit TXMLDocument(std::string_view text);
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // The document node, whose first child node is the document's first node.
  TXMLNode Document() const;

 private:
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> FDocument;
};

// The first child node, or nullptr.
TXMLNode FirstChildNode(TXMLNode node);
// The next sibling node, or nullptr.
TXMLNode NextSiblingNode(TXMLNode node);
// An element's name as written; "#comment", "#text" and "#cdata-section" for
// those kinds, a processing instruction's target; "" for none.
std::string NodeName(TXMLNode node);
// The value of the element's attribute of exactly this name.
std::optional<std::string> Attribute(TXMLNode node, std::string_view name);
// All text and CDATA below the node in document order, untrimmed.
std::string TextContent(TXMLNode node);
// The first child element of exactly this name, or nullptr.
TXMLNode FindNode(TXMLNode node, std::string_view name);
