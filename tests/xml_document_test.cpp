// The node model the configuration readers rely on: which parts of a file are
// nodes, what their names are, what the text content of an element holds, and
// which texts are refused as a whole, with a message that says what and where.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "xml_document.h"

namespace {

// Collects only the direct children, in document order, until NextSiblingNode gives null.
std::vector<std::string> ChildNames(TXMLNode node) {
  std::vector<std::string> names;
  for (TXMLNode child = FirstChildNode(node); child; child = NextSiblingNode(child)) {
    names.push_back(NodeName(child));
  }
  return names;
}

// Skips comments and processing instructions that come before the root. It returns null when the
// document has no element child.
TXMLNode Root(const TXMLDocument& document) {
  for (TXMLNode node = FirstChildNode(document.Document()); node; node = NextSiblingNode(node)) {
    if (node->type == XML_ELEMENT_NODE) return node;
  }
  return nullptr;
}

// The message of the refusal, or "" when the text was accepted.
std::string Refusal(const std::string& text) {
  try {
    const TXMLDocument document(text);
  } catch (const EXMLDocumentError& failure) {
    return failure.what();
  }
  return "";
}

struct NamesCase {
  std::string name;
  std::string text;
  bool ofRoot;  // the names of the root's children, else of the document's
  std::vector<std::string> expected;
};

}  // namespace

// The cases show what becomes a node. The XML declaration is not a node, but comments and
// processing instructions are. Whitespace-only text between elements gives no node, but text with
// other characters does, and so does CDATA holding a single blank. Element names are kept exactly
// as written, prefix and case included, even where the namespace rules are broken. Text on either
// side of an element is one node per run, with references such as &amp; and &#65; inside it.
TEST(XMLDocument, NodeNamesAreThoseOfTheDOM) {
  const std::vector<NamesCase> cases = {
      {"DeclarationIsNoNodeCommentsAndInstructionsAre",
       "<?xml version=\"1.0\"?>\n<!-- note -->\n<?xml-stylesheet href=\"a.xsl\"?>\n<a/>\n"
       "<!-- end -->\n<?pi x?>\n",
       false, {"#comment", "xml-stylesheet", "a", "#comment", "pi"}},
      {"WhitespaceOnlyTextIsNoNodeOtherTextAndCDATAAre",
       "<Root>\n  <Server/>\r\n\t <!-- c -->  text <![CDATA[ ]]>\n  <x>  </x><?Note?></Root>",
       true, {"Server", "#comment", "#text", "#cdata-section", "x", "Note"}},
      {"ElementsAsWrittenWithTheirPrefix",
       "<a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:User/><USER/><p:user>t</p:user></a>", true,
       {"p:User", "USER", "p:user"}},
      {"NamesThatBreakTheNamespaceRulesAsWritten",
       "<a xmlns:p=\"\"><x:user/><p:user/><a:b:c/><:u/><a:/></a>", true,
       {"x:user", "p:user", "a:b:c", ":u", "a:"}},
      {"NamesGivenOnceWhateverTheNamespaceRulesSay",
       "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xmlns:p=\"\" xmlns:xmlns=\"urn:x\" "
       "xmlns:q=\"urn:u\" xmlns:r=\"urn:u\" q:b=\"1\" r:b=\"2\" xmlns:s=\"\" s:b=\"3\">"
       "<x:user xmlns=\"http://www.w3.org/2000/xmlns/\" x:b=\"1\" b=\"2\"/></a>",
       true, {"x:user"}},
      {"TextBesideMarkupIsOneNodeEach", "<a>x&amp;y<b/> &#65; </a>", true, {"#text", "b", "#text"}},
  };
  for (const NamesCase& names : cases) {
    SCOPED_TRACE(names.name);
    const TXMLDocument document(names.text);
    // ofRoot chooses between the root element's children and the document node's children, which
    // include the comments and instructions around the root.
    EXPECT_EQ(ChildNames(names.ofRoot ? Root(document) : document.Document()), names.expected);
  }
}

TEST(XMLDocument, ElementOfWhitespaceOnlyHasNoChildAndEmptyText) {
  const TXMLDocument document("<a><x> \t\r\n </x><y/></a>");
  // Whitespace-only content leaves the element with no child at all, so its text is empty, just
  // like that of an empty element. NodeName also accepts null and gives "".
  EXPECT_EQ(FirstChildNode(FindNode(Root(document), "x")), nullptr);
  EXPECT_EQ(TextContent(FindNode(Root(document), "x")), "");
  EXPECT_EQ(TextContent(FindNode(Root(document), "y")), "");
  EXPECT_EQ(NodeName(nullptr), "");
}

TEST(XMLDocument, TextContentIsAllTextAndCDATABelowInDocumentOrder) {
  const TXMLDocument document(
      "<a> x <b>y<!--no--><?pi no?><![CDATA[ <z>&amp; ]]></b>&amp;&lt;&#65;&#x263A;"
      "<c><d> deep </d></c>\r\nend\r</a>");
  // Tracing the text: " x " + "y" + the CDATA " <z>&amp; " kept literally + "&<A" + the three
  // UTF-8 bytes of &#x263A; + " deep " + "\nend\n". The comment and the instruction add nothing.
  // CRLF and a lone CR both become LF.
  EXPECT_EQ(TextContent(Root(document)), " x y <z>&amp; &<A\xE2\x98\xBA deep \nend\n");
}

TEST(XMLDocument, AttributesAndFindNodeMatchNamesExactly) {
  const TXMLDocument document(
      "<a Enabled=\"1\" enabled=\" 0\tx&amp;&lt;&#65;\" xmlns:p=\"urn:p\" p:type=\"prefixed\">"
      "<!--b--><B>1</B><b>2</b><b>3</b><?b pi?><p:c>4</p:c></a>");
  const TXMLNode root = Root(document);
  EXPECT_EQ(Attribute(root, "Enabled"), "1");
  // The tab becomes a blank, as XML attribute-value normalisation requires, and the references are
  // resolved to "&<A". Names match case-sensitively, so ENABLED finds nothing.
  EXPECT_EQ(Attribute(root, "enabled"), " 0 x&<A");
  EXPECT_EQ(Attribute(root, "ENABLED"), std::nullopt);
  EXPECT_EQ(Attribute(root, "p:type"), "prefixed");
  // A prefixed attribute is found only under its full written name, never by its local part.
  EXPECT_EQ(Attribute(root, "type"), std::nullopt);
  // FindNode returns the first child with exactly that name, so "b" gives the first of the two b
  // elements. The instruction named b and the element B do not count.
  EXPECT_EQ(TextContent(FindNode(root, "b")), "2");
  EXPECT_EQ(TextContent(FindNode(root, "B")), "1");
  EXPECT_EQ(TextContent(FindNode(root, "p:c")), "4");
  EXPECT_EQ(FindNode(root, "c"), nullptr);
  // The root's first child is the comment, and a comment has no attributes.
  EXPECT_EQ(Attribute(FirstChildNode(root), "b"), std::nullopt);

  // A prefix that no declaration binds is part of the name.
  const TXMLDocument undeclared("<a x:guid=\"1\" guid=\"2\"><x:b>5</x:b></a>");
  EXPECT_EQ(Attribute(Root(undeclared), "x:guid"), "1");
  EXPECT_EQ(Attribute(Root(undeclared), "guid"), "2");
  EXPECT_EQ(TextContent(FindNode(Root(undeclared), "x:b")), "5");
}

namespace {

// An empty what matches any message, so those cases check only where. A where that ends in "column
// " checks only the line.
struct RefusedCase {
  std::string name;
  std::string text;
  std::string what;   // a part of libxml2's message
  std::string where;  // the location that ends the message
};

// depth nested a elements; for example, Deep(2) is "<a><a></a></a>".
std::string Deep(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// Lines and columns are counted from 1. A NUL byte anywhere counts as content and refuses the
// text. Any DOCTYPE is refused, with or without an internal subset or an external DTD, so no
// entity is expanded. Repeated namespace declarations are refused whatever namespace they bind,
// the reserved ones included.
std::vector<RefusedCase> RefusedCases() {
  return {
      {"BareAmpersand", "<a>x & y</a>", "EntityRef", "(line 1, column 7)"},
      {"UndeclaredEntity", "<a>\nx&foo;y</a>", "Entity 'foo' not defined", "(line 2, column 7)"},
      {"AttributeGivenTwice", "<a b=\"1\" b=\"2\"/>", "Attribute b redefined", "(line 1, column 15)"},
      {"LessThanInAttribute", "<a b=\"<\"/>", "Unescaped '<'", "(line 1, column 7)"},
      {"ControlCharacter", "<a>\x01</a>", "invalid Char value 1", "(line 1, column 4)"},
      {"ControlCharacterReference", "<a>&#1;</a>", "invalid xmlChar value 1", "(line 1, column 8)"},
      {"DoubleHyphenInComment", "<a><!-- a -- b --></a>", "Double hyphen", "(line 1, column 11)"},
      {"CDataEndInText", "<a>]]></a>", "']]>' not allowed", "(line 1, column 4)"},
      {"DeclarationNotAtTheStart", "\n<?xml version=\"1.0\"?><a/>", "XML declaration allowed only",
       "(line 2, column 6)"},
      {"NulAfterRoot", std::string("<a/>\0", 5), "Extra content", "(line 1, column 5)"},
      {"NulAndGarbageAfterRoot", std::string("<a/>\n\0garbage", 13), "Extra content",
       "(line 2, column 1)"},
      {"NulInText", std::string("<a>x\0y</a>", 10), "0x0", "(line 1, column 5)"},
      {"GarbageAfterRoot", "<a/>garbage", "Extra content", "(line 1, column 5)"},
      {"SecondRoot", "<a/><b/>", "Extra content", "(line 1, column 5)"},
      {"TextBeforeRoot", "text<a/>", "Start tag expected", "(line 1, column 1)"},
      {"InvalidUtf8", "<a>\xC3\x28</a>", "not proper UTF-8", "(line 1, column 4)"},
      {"InvalidUtf8InAttribute", "<a b=\"\xFF\"/>", "not proper UTF-8", "(line 1, column 7)"},
      {"UnsupportedEncoding", "<?xml version=\"1.0\" encoding=\"nonsense\"?><a/>", "nonsense",
       "(line 1, column 40)"},
      {"Doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>", "document type declaration",
       "(line 2, column 12)"},
      {"DoctypeWithInternalEntity", "<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>",
       "document type declaration", "(line 1, column 13)"},
      {"DoctypeWithExternalDTD", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a/>",
       "document type declaration", "(line 1, column 46)"},
      {"MismatchedPrefixInEndTag", "<x:a></y:a>", "mismatch", "(line 1, column "},
      {"PrefixedAttributeGivenTwice", "<a x:b=\"1\" x:b=\"2\"/>", "Attribute x:b redefined",
       "(line 1, column 19)"},
      {"PrefixDeclaredTwice", "<a xmlns:p=\"u\" xmlns:p=\"v\"/>", "Attribute xmlns:p redefined",
       "(line 1, column 27)"},
      // libxml2 drops these declarations, or does not keep them, before it looks for a repeat.
      {"EmptyPrefixDeclarationTwice", "<a xmlns:p=\"\" xmlns:p=\"\"/>", "Attribute xmlns:p redefined",
       "(line 1, column 25)"},
      {"EmptyThenBoundPrefixDeclaration", "<a xmlns:p=\"\" xmlns:p=\"urn:u\"/>",
       "Attribute xmlns:p redefined", "(line 1, column 30)"},
      {"BoundThenEmptyPrefixDeclaration", "<a>\n<b xmlns:p=\"urn:u\" xmlns:p=\"\"/></a>",
       "Attribute xmlns:p redefined", "(line 2, column 30)"},
      {"XmlPrefixDeclaredTwiceWithOtherNamespaces", "<a xmlns:xml=\"urn:x\" xmlns:xml=\"urn:y\"/>",
       "Attribute xmlns:xml redefined", "(line 1, column 39)"},
      {"XmlnsPrefixDeclaredTwice", "<a xmlns:xmlns=\"urn:x\" xmlns:xmlns=\"urn:x\"/>",
       "Attribute xmlns:xmlns redefined", "(line 1, column 43)"},
      {"PrefixBoundTwiceToTheXmlnsNamespace",
       "<a xmlns:p=\"http://www.w3.org/2000/xmlns/\" xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>",
       "Attribute xmlns:p redefined", "(line 1, column 83)"},
      {"DefaultBoundTwiceToTheXmlnsNamespace",
       "<a xmlns=\"http://www.w3.org/2000/xmlns/\" xmlns=\"http://www.w3.org/2000/xmlns/\"/>",
       "Attribute xmlns redefined", "(line 1, column 79)"},
      {"PrefixBoundTwiceToTheXmlNamespace",
       "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\" "
       "xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
       "Attribute xmlns:p redefined", "(line 1, column 97)"},
      {"DefaultBoundTwiceToTheXmlNamespace",
       "<a xmlns=\"http://www.w3.org/XML/1998/namespace\" xmlns=\"http://www.w3.org/XML/1998/namespace\"/>",
       "Attribute xmlns redefined", "(line 1, column 93)"},
      {"XmlPrefixDeclaredTwiceWithItsOwnNamespace",
       "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" "
       "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>",
       "Attribute xmlns:xml redefined", "(line 1, column 101)"},
      {"NestingBeyondTheParsersLimit", Deep(100000), "depth", "(line 1, column "},
      {"Empty", "", "empty", "(line 1, column 1)"},
      {"OnlyWhitespace", "  \n ", "Start tag expected", "(line 2, column 2)"},
      {"OnlyAComment", "<!-- only a comment -->", "", "(line 1, column "},
      {"UnclosedElement", "<a>", "", "(line 1, column 4)"},
      {"MismatchedEndTag", "<a><b></a>", "mismatch", "(line 1, column "},
      {"UnterminatedAttribute", "<a x=\"1></a>", "", "(line 1, column "},
  };
}

}  // namespace

TEST(XMLDocument, EveryDocumentThatIsNotWellFormedIsRefusedWithWhatAndWhere) {
  for (const RefusedCase& refused : RefusedCases()) {
    SCOPED_TRACE(refused.name);
    const std::string message = Refusal(refused.text);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.find(refused.what), std::string::npos) << message;
    EXPECT_NE(message.find(refused.where), std::string::npos) << message;
    // The message must fit on one line, so it can be logged as a single line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Each Latin-1 byte becomes two UTF-8 bytes. The UTF-16 case is 18 bytes: a two-byte little-endian
// byte order mark and eight two-byte code units for "<a>", one character and "</a>". The UTF-8
// byte order mark does not reach the text.
TEST(XMLDocument, DeclaredEncodingsAndByteOrderMarksAreRead) {
  // Text arrives in UTF-8 whatever the file's encoding.
  const TXMLDocument latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9\xFF</a>");
  EXPECT_EQ(TextContent(Root(latin1)), "\xC3\xA9\xC3\xBF");
  const TXMLDocument utf16(std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18));
  EXPECT_EQ(TextContent(Root(utf16)), "\xC3\xA9");
  const TXMLDocument utf8("\xEF\xBB\xBF<a>\xE2\x82\xAC</a>");
  EXPECT_EQ(TextContent(Root(utf8)), "\xE2\x82\xAC");
}

TEST(XMLDocument, ParsesInSeveralThreadsKeepTheirOwnMessages) {
  // libxml2's error handlers are per thread: each thread must see its own fault.
  const std::vector<RefusedCase> cases = RefusedCases();
  std::vector<std::thread> threads;
  // Each thread counts only into its own slot, so no two threads write the same element.
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // cases and mismatches are captured by reference. That is valid because every thread is joined
    // before either goes out of scope.
    threads.emplace_back([&cases, &mismatches, t] {
      for (int round = 0; round < 20; ++round) {
        // (t + round) % 8 rotates each thread through the first eight refused cases, so threads
        // parse different faulty texts at the same moment.
        const RefusedCase& refused = cases[(t + static_cast<std::size_t>(round)) % 8];
        if (Refusal(refused.text).find(refused.where) == std::string::npos) ++mismatches[t];
        // A valid text between refusals must stay accepted: a fault from an earlier parse, or from
        // another thread, must not carry over to it.
        if (!Refusal("<a>x &amp; y</a>").empty()) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
