// The parsed configuration document and the handful of node operations that
// its readers use. Whitespace-only text is no node, comments and processing
// instructions are; every walk over the tree is iterative, so nesting depth
// costs heap, never stack.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// A node of a parsed document; a null node (false in a test) stands for none.
// It refers into its document and is valid as long as that lives.
using TXMLNode = pugi::xml_node;

// A text that cannot be parsed as one well-formed XML document.
class EXMLDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXMLDocument {
 public:
  // Parses the whole text; throws EXMLDocumentError. Nothing outside the text
  // is ever read: external entities and DTDs are not followed.
  explicit TXMLDocument(std::string_view text);
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // The document node, whose first child node is the document's first node.
  TXMLNode Document() const { return FDocument; }

 private:
  pugi::xml_document FDocument;
};

// The first child node, or a null node.
TXMLNode FirstChildNode(TXMLNode node);
// The next sibling node, or a null node.
TXMLNode NextSiblingNode(TXMLNode node);
// An element's name as written; "#comment", "#text", "#cdata-section" and
// "#processing-instruction" for the other kinds; "" for a null node.
std::string NodeName(TXMLNode node);
// The value of the element's attribute of exactly this name.
std::optional<std::string> Attribute(TXMLNode node, std::string_view name);
// All text and CDATA below the node in document order, untrimmed.
std::string TextContent(TXMLNode node);
// The first child element of exactly this name, or a null node.
TXMLNode FindNode(TXMLNode node, std::string_view name);
