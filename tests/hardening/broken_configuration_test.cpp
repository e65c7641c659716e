// The real service started with every kind of broken "metadata.xml": it
// reports the problem, binds a port of the system's choosing and serves
// browsers and sources as a service without users. A document that is not
// well-formed XML is refused whole, so even its valid-looking user is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "support/service_process.h"
#include "support/source_client.h"
#include "support/special_files.h"

namespace {

struct BrokenConfiguration {
  std::string name;
  std::optional<std::string> xml;  // none: what the stand-in below makes stands in its place
  std::string reported;            // the start of the console line that reports it
  std::string standIn = "";        // "directory", a special file's name, or the target of a link
  std::string alsoInLine = "";     // a further text of that line
};

std::string PrintName(const testing::TestParamInfo<BrokenConfiguration>& info) { return info.param.name; }
void PrintTo(const BrokenConfiguration& broken, std::ostream* out) { *out << broken.name; }

class BrokenConfigurationTest : public testing::TestWithParam<BrokenConfiguration> {};

std::optional<TSpecialFile> SpecialStandIn(const std::string& standIn) {
  for (TSpecialFile kind : {TSpecialFile::NamedPipe, TSpecialFile::Socket, TSpecialFile::LinkToItself,
                            TSpecialFile::LoopOfThreeLinks}) {
    if (standIn == SpecialFileName(kind)) return kind;
  }
  return std::nullopt;
}

TEST_P(BrokenConfigurationTest, ServiceReportsItAndGoesOnWithoutUsers) {
  const BrokenConfiguration& broken = GetParam();
  ServiceProcess::Options options;
  // A port that a loaded configuration would keep; a broken one gives 0.
  options.arguments = {"--port=1"};
  options.configXml = broken.xml;
  if (!broken.xml) {
    options.prepare = [standIn = broken.standIn](const std::string& directory) {
      const std::string path = directory + "/metadata.xml";
      if (standIn == "directory") {
        std::filesystem::create_directory(path);
      } else if (const auto special = SpecialStandIn(standIn)) {
        MakeSpecialFile(*special, path);
      } else {
        std::filesystem::create_symlink(standIn, path);
      }
    };
  }
  ServiceProcess service(options);

  const std::string reportedLine = service.WaitForOutput(broken.reported);
  EXPECT_NE(reportedLine.find("] " + broken.reported), std::string::npos);
  EXPECT_NE(reportedLine.find(broken.alsoInLine), std::string::npos) << reportedLine;
  EXPECT_NE(service.WaitForOutput("Listening server started").find(". Should've been #0?"), std::string::npos);
  const int port = service.Port();
  EXPECT_EQ(service.Output().find("Settings for SERVER have been loaded:"), std::string::npos);

  for (const std::string& path : std::vector<std::string>{"/", std::string(kDocumentPath), "/robots.txt"}) {
    EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest(path))).ok) << path;
  }
  // Nobody's credentials are valid now, not even those of a user in a refused document.
  SourceClient source(port, SourceOf("dj", "x & y"));
  EXPECT_EQ(source.ReadResponseHead(std::chrono::seconds(20)).rfind("HTTP/1.1 401\r\n", 0), 0u);
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest(kDocumentPath))).ok);
  EXPECT_EQ(service.WaitForExit(std::chrono::milliseconds(0)), std::nullopt);
  // The XML reader's complaints go into that one console line, never to standard error.
  EXPECT_EQ(service.ErrorOutput(), "");
  if (const auto special = SpecialStandIn(broken.standIn)) {
    const std::string path = service.Directory().File("metadata.xml");
    EXPECT_TRUE(IsSpecialFile(*special, path));
    if (IsLinkLoop(*special)) {
      EXPECT_NE(reportedLine.find("] Unable to generate file \"" + path + "\", EFileError: Unable to create \"" + path +
                                  "\": Too many levels of symbolic links"),
                std::string::npos)
          << reportedLine;
    }
  }
}

// A file with the user dj, whose password "x & y" is written with an escaped
// ampersand; the pieces go before the declaration, after it, into the user's
// start tag, into the screen name and after the root element.
struct Pieces {
  std::string lead = "";
  std::string prolog = "";
  std::string userAttributes = "";
  std::string screenName = "DJ";
  std::string trailer = "";
};

std::string DjConfiguration(const Pieces& pieces) {
  return pieces.lead + "<?xml version=\"1.0\"?>\n" + pieces.prolog +
         "<tamsel>\n  <server><port>8080</port></server>\n  <users>\n    <user guid=\"dj-guid\"" +
         pieces.userAttributes +
         ">\n      <loginusername>dj</loginusername>\n      <loginpassword>x &amp; y</loginpassword>\n"
         "      <screenname>" + pieces.screenName + "</screenname>\n    </user>\n  </users>\n</tamsel>\n" +
         pieces.trailer;
}

BrokenConfiguration NotWellFormed(const std::string& name, const Pieces& pieces) {
  // The reader's class and message, which ends with the line and column.
  return BrokenConfiguration{name, DjConfiguration(pieces), "Unable to load file \"", "",
                             "/metadata.xml\", EXMLDocumentError: "};
}

TEST(WellFormedConfiguration, AcceptsTheSourceWhosePasswordHasAnEscapedAmpersand) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = DjConfiguration({});
  ServiceProcess service(options);
  const int port = service.Port();
  EXPECT_NE(service.Output().find("Settings for SERVER have been loaded:"), std::string::npos);
  EXPECT_EQ(service.Output().find("Unable to load file"), std::string::npos);

  SourceClient wrong(port, SourceOf("dj", "x &amp; y"));
  EXPECT_EQ(wrong.ReadResponseHead(std::chrono::seconds(20)).rfind("HTTP/1.1 401\r\n", 0), 0u);
  SourceClient source(port, SourceOf("dj", "x & y"));
  EXPECT_EQ(source.ReadResponseHead(std::chrono::seconds(20)).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(service.ErrorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokenConfigurationTest,
    testing::Values(
        BrokenConfiguration{"WrongRoot", "<?xml version=\"1.0\"?>\n<config><server/></config>\n",
                            "Error parsing configuration file. Expected <tamsel>, got <config> ... Unable to continue."},
        BrokenConfiguration{"CommentFirst", "<?xml version=\"1.0\"?>\n<!-- settings -->\n<tamsel><server/></tamsel>\n",
                            "Error parsing configuration file. Expected <tamsel>, got <#comment> ... Unable to continue."},
        BrokenConfiguration{"WrongFirstChild", "<tamsel>\n  <users/>\n  <server/>\n</tamsel>\n",
                            "Error parsing configuration file. Expected <server>, got <users> ... Unable to continue."},
        BrokenConfiguration{"CommentAsFirstChild", "<tamsel><!-- x --><server/></tamsel>\n",
                            "Error parsing configuration file. Expected <server>, got <#comment> ... Unable to continue."},
        BrokenConfiguration{"NotWellFormed", "<tamsel>\n  <server>\n</tamsel>\n", "Unable to load file \""},
        BrokenConfiguration{"BinaryGarbage", std::string("\x00\xff<tamsel>\x01", 11), "Unable to load file \""},
        BrokenConfiguration{"Empty", "", "Unable to load file \""},
        BrokenConfiguration{"DirectoryInItsPlace", std::nullopt, "Unable to generate file \"", "directory"},
        BrokenConfiguration{"LinkToEndlessDevice", std::nullopt, "Unable to load file \"", "/dev/zero"},
        BrokenConfiguration{"NamedPipeInItsPlace", std::nullopt, "Unable to load file \"", "NamedPipe"},
        BrokenConfiguration{"SocketInItsPlace", std::nullopt, "Unable to load file \"", "Socket"},
        // No file is at the end of either, so the default is written, and that fails.
        BrokenConfiguration{"LinkToItself", std::nullopt, "Unable to generate file \"", "LinkToItself",
                            "/metadata.xml\": Too many levels of symbolic links"},
        BrokenConfiguration{"LoopOfThreeLinks", std::nullopt, "Unable to generate file \"", "LoopOfThreeLinks",
                            "/metadata.xml\": Too many levels of symbolic links"},
        BrokenConfiguration{"LinkToNothing", std::nullopt, "Unable to generate file \"", "/nonexistent-dir/x.xml"}),
    PrintName);

INSTANTIATE_TEST_SUITE_P(
    NotWellFormed, BrokenConfigurationTest,
    testing::Values(NotWellFormed("BareAmpersand", {.screenName = "DJ & friends"}),
                    NotWellFormed("UndeclaredEntity", {.screenName = "DJ&foo;"}),
                    NotWellFormed("AttributeGivenTwice", {.userAttributes = " guid=\"again\""}),
                    NotWellFormed("NamespaceDeclarationGivenTwice", {.userAttributes = " xmlns:p=\"\" xmlns:p=\"\""}),
                    NotWellFormed("LessThanInAttribute", {.userAttributes = " note=\"a<b\""}),
                    NotWellFormed("ControlCharacter", {.screenName = "DJ\x01"}),
                    NotWellFormed("DoubleHyphenInComment", {.screenName = "DJ<!-- a -- b -->"}),
                    NotWellFormed("CDataEndInText", {.screenName = "DJ]]>"}),
                    NotWellFormed("DeclarationNotAtTheStart", {.lead = "\n"}),
                    NotWellFormed("NulAfterRoot", {.trailer = std::string(1, '\0')}),
                    NotWellFormed("NulAndGarbageAfterRoot", {.trailer = std::string("\0garbage", 8)}),
                    NotWellFormed("GarbageAfterRoot", {.trailer = "garbage"}),
                    NotWellFormed("InvalidUtf8", {.screenName = "DJ\xC3\x28"}),
                    NotWellFormed("Doctype", {.prolog = "<!DOCTYPE tamsel>\n"}),
                    NotWellFormed("DoctypeWithInternalEntity",
                                  {.prolog = "<!DOCTYPE tamsel [<!ENTITY dj \"DJ\">]>\n", .screenName = "&dj;"}),
                    NotWellFormed("DoctypeWithExternalDTD",
                                  {.prolog = "<!DOCTYPE tamsel SYSTEM \"http://127.0.0.1:1/tamsel.dtd\">\n"})),
    PrintName);

}  // namespace
