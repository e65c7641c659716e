// The node model the configuration readers rely on: which parts of a file are
// nodes, what their names are, and what the text content of an element holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_document.h"

namespace {

std::vector<std::string> ChildNames(TXMLNode node) {
  std::vector<std::string> names;
  for (TXMLNode child = FirstChildNode(node); child; child = NextSiblingNode(child)) {
    names.push_back(NodeName(child));
  }
  return names;
}

TXMLNode Root(const TXMLDocument& document) { return FirstChildNode(document.Document()); }

}  // namespace

TEST(XMLDocument, DeclarationAndDoctypeAreNoNodesButCommentsAndInstructionsAre) {
  const TXMLDocument document(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<!-- note -->\n<?style sheet?>\n<a/>\n<!-- end -->\n");
  EXPECT_EQ(ChildNames(document.Document()),
            (std::vector<std::string>{"#comment", "#processing-instruction", "a", "#comment"}));
}

TEST(XMLDocument, WhitespaceOnlyTextIsNoNodeAndOtherTextIs) {
  const TXMLDocument document(
      "<Root>\n  <Server/>\r\n\t <!-- c -->  text <![CDATA[ ]]>\n  <x>  </x></Root>");
  EXPECT_EQ(NodeName(Root(document)), "Root");
  EXPECT_EQ(ChildNames(Root(document)),
            (std::vector<std::string>{"Server", "#comment", "#text", "#cdata-section", "x"}));
  EXPECT_EQ(TextContent(FindNode(Root(document), "x")), "");
  EXPECT_EQ(NodeName(FirstChildNode(FindNode(Root(document), "x"))), "");
}

TEST(XMLDocument, TextContentIsAllTextAndCDATABelowInDocumentOrder) {
  const TXMLDocument document(
      "<a> x <b>y<!--no--><?pi no?><![CDATA[ <z>&amp; ]]></b>&amp;&lt;&#65;&#x263A;"
      "<c><d> deep </d></c>\r\nend\r</a>");
  EXPECT_EQ(TextContent(Root(document)), " x y <z>&amp; &<A\xE2\x98\xBA deep \nend\n");
}

TEST(XMLDocument, EntityDeclarationsAreNeverExpanded) {
  const TXMLDocument document(
      "<!DOCTYPE a [<!ENTITY e \"expanded\"><!ENTITY x SYSTEM \"/etc/hostname\">]>"
      "<a>&e;&x;&undeclared;</a>");
  EXPECT_EQ(TextContent(Root(document)), "&e;&x;&undeclared;");
}

TEST(XMLDocument, AttributesAndFindNodeMatchNamesExactly) {
  const TXMLDocument document(
      "<a Enabled=\"1\" enabled=\" 0\tx\"><!--b--><B>1</B><b>2</b><b>3</b><?b pi?></a>");
  const TXMLNode root = Root(document);
  EXPECT_EQ(Attribute(root, "Enabled"), "1");
  EXPECT_EQ(Attribute(root, "enabled"), " 0 x");
  EXPECT_EQ(Attribute(root, "ENABLED"), std::nullopt);
  EXPECT_EQ(TextContent(FindNode(root, "b")), "2");
  EXPECT_EQ(TextContent(FindNode(root, "B")), "1");
  EXPECT_FALSE(FindNode(root, "c"));
  EXPECT_EQ(Attribute(FirstChildNode(root), "b"), std::nullopt);
}

TEST(XMLDocument, TextThatIsNotOneWellFormedDocumentThrows) {
  for (const std::string text :
       {"", "   ", "text", "<!-- only a comment -->", "<a>", "<a></b>", "<a><b></a>",
        "<a/><b/>", "<a x=\"1></a>", "<a/>junk", "junk<a/>", "<a/><![CDATA[x]]>",
        "<a/></b>"}) {
    EXPECT_THROW(TXMLDocument{text}, EXMLDocumentError) << text;
  }
}
