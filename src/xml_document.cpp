// The configuration document over pugixml: the parse options that give the
// node model the readers rely on, and the node operations.
#include "xml_document.h"

namespace {

// Comments and processing instructions are nodes; whitespace-only text is
// dropped (no parse_ws_pcdata); the XML declaration and a DOCTYPE are skipped,
// and entity declarations in a DTD are never expanded. Fragment mode keeps
// text outside the root element, which pugixml would otherwise drop
// silently, so that it can be refused.
constexpr unsigned int kParseOptions = pugi::parse_cdata | pugi::parse_escapes |
                                       pugi::parse_wconv_attribute | pugi::parse_eol |
                                       pugi::parse_comments | pugi::parse_pi |
                                       pugi::parse_fragment;

// Exactly one element and no text at the top: what a well-formed document
// has and pugixml does not check.
bool HasOneRootAndNoOuterText(TXMLNode document) {
  std::size_t elements = 0;
  for (TXMLNode node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) ++elements;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return false;
  }
  return elements == 1;
}

}  // namespace

TXMLDocument::TXMLDocument(std::string_view text) {
  const pugi::xml_parse_result result =
      FDocument.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!result) {
    throw EXMLDocumentError(std::string(result.description()) + " (at byte " +
                            std::to_string(result.offset) + ")");
  }
  if (!HasOneRootAndNoOuterText(FDocument)) {
    throw EXMLDocumentError(
        "The document must have exactly one root element and no text outside it.");
  }
}

TXMLNode FirstChildNode(TXMLNode node) { return node.first_child(); }

TXMLNode NextSiblingNode(TXMLNode node) { return node.next_sibling(); }

std::string NodeName(TXMLNode node) {
  switch (node.type()) {
    case pugi::node_element:
      return node.name();
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_pi:
      return "#processing-instruction";
    case pugi::node_document:
      return "#document";
    case pugi::node_declaration:
      return "#declaration";
    case pugi::node_doctype:
      return "#doctype";
    case pugi::node_null:
      break;
  }
  return "";
}

std::optional<std::string> Attribute(TXMLNode node, std::string_view name) {
  if (node.type() != pugi::node_element) return std::nullopt;
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (name == attribute.name()) return std::string(attribute.value());
  }
  return std::nullopt;
}

std::string TextContent(TXMLNode node) {
  std::string text;
  TXMLNode current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
      text += current.value();
    }
    if (current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (current != node && !current.next_sibling()) current = current.parent();
    if (current == node) break;
    current = current.next_sibling();
  }
  return text;
}

TXMLNode FindNode(TXMLNode node, std::string_view name) {
  for (TXMLNode child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return child;
  }
  return TXMLNode();
}
