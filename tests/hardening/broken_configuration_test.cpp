// The real service started with every kind of broken "metadata.xml": it
// reports the problem, binds a port of the system's choosing and serves
// browsers and sources as a service without users.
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
  std::string standIn = "";        // "directory", "named pipe", "socket", or the target of a link
};

std::string PrintName(const testing::TestParamInfo<BrokenConfiguration>& info) { return info.param.name; }

class BrokenConfigurationTest : public testing::TestWithParam<BrokenConfiguration> {};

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
      } else if (standIn == "named pipe") {
        MakeSpecialFile(TSpecialFile::NamedPipe, path);
      } else if (standIn == "socket") {
        MakeSpecialFile(TSpecialFile::Socket, path);
      } else {
        std::filesystem::create_symlink(standIn, path);
      }
    };
  }
  ServiceProcess service(options);

  EXPECT_NE(service.WaitForOutput(broken.reported).find("] " + broken.reported), std::string::npos);
  EXPECT_NE(service.WaitForOutput("Listening server started").find(". Should've been #0?"), std::string::npos);
  const int port = service.Port();
  EXPECT_EQ(service.Output().find("Settings for SERVER have been loaded:"), std::string::npos);

  for (const std::string& path : std::vector<std::string>{"/", std::string(kDocumentPath), "/robots.txt"}) {
    EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest(path))).ok) << path;
  }
  // Nobody's credentials are valid now.
  SourceClient source(port, SourceOf("dj", "secret"));
  EXPECT_EQ(source.ReadResponseHead(std::chrono::seconds(20)).rfind("HTTP/1.1 401\r\n", 0), 0u);
  EXPECT_TRUE(ParseOkReply(Exchange(port, GetRequest(kDocumentPath))).ok);
  EXPECT_EQ(service.WaitForExit(std::chrono::milliseconds(0)), std::nullopt);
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
        BrokenConfiguration{"NamedPipeInItsPlace", std::nullopt, "Unable to load file \"", "named pipe"},
        BrokenConfiguration{"SocketInItsPlace", std::nullopt, "Unable to load file \"", "socket"},
        BrokenConfiguration{"LinkToNothing", std::nullopt, "Unable to generate file \"", "/nonexistent-dir/x.xml"}),
    PrintName);

}  // namespace
