// The real service where nobody watches its console: a pipe whose reader has
// gone, and standard input and output closed at the start. Console lines are
// dropped and never reach a peer, and the service goes on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "hardening/loopback_connection.h"
#include "hardening/service_configuration.h"
#include "icecast_listener/listener_test_helpers.h"
#include "support/ogg_mix.h"
#include "support/service_process.h"
#include "support/source_client.h"

namespace {

using namespace std::chrono_literals;
using listener_test::kDeparted;
using listener_test::Received;
using listener_test::WaitFor;
using Console = ServiceProcess::Options::Console;

const std::string kConfig = ServiceConfiguration({{"dj", "dj-pw", {{"nowplaying.txt", 1}}}});

// An accepted source that sends nothing: a second later the service prints
// "Unable to read from socket..." and then logs the source's departure.
void SilentSource(const ServiceProcess& service, int port) {
  SourceClient source(port, SourceOf("dj", "dj-pw"));
  ASSERT_EQ(source.ReadResponseHead(10s), "HTTP/1.0 200 OK\r\n\r\n");
  ASSERT_TRUE(service.WaitForFileText("metadata.log", kDeparted));
}

TEST(UnwatchedConsole, AClosedConsolePipeCostsTheLinesNotTheService) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.console = Console::Pipe;
  ServiceProcess service(options);
  const int port = service.Port();
  service.WaitForOutput("WebUI started at");
  service.CloseConsole();

  SilentSource(service, port);
  ASSERT_EQ(service.WaitForExit(200ms), std::nullopt) << "the service ended";

  static const std::string mix = MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}});
  SourceClient source(port, SourceOf("dj", "dj-pw"));
  ASSERT_EQ(source.ReadResponseHead(10s), "HTTP/1.0 200 OK\r\n\r\n");
  source.Send(mix);
  EXPECT_TRUE(service.WaitForFileText("metadata.log", Received("Artist 2", "Title 2")));
  EXPECT_TRUE(service.WaitForFileText("nowplaying.txt", "] Artist 2 - Title 2\n"));
  const HttpReply document = ParseOkReply(Exchange(port, GetRequest(kDocumentPath)));
  EXPECT_NE(document.body.find("\"artist\": \"Artist 2\", \"title\": \"Title 2\""), std::string::npos)
      << document.body;
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
  EXPECT_EQ(service.ErrorOutput(), "");
}

struct ClosedDescriptors {
  const char* name;
  bool input;  // standard input closed too
};
void PrintTo(const ClosedDescriptors& closed, std::ostream* out) { *out << closed.name; }

class ClosedStandardDescriptors : public testing::TestWithParam<ClosedDescriptors> {};

TEST_P(ClosedStandardDescriptors, TheServiceServesAndNoPeerReceivesAConsoleLine) {
  ServiceProcess::Options options;
  options.arguments = {"--port=0"};
  options.configXml = kConfig;
  options.console = Console::Closed;
  options.closedInput = GetParam().input;
  ServiceProcess service(options);
  const int port = service.Port();
  // Once its answer has been read, the connection's descriptor is closed again.
  ASSERT_TRUE(WaitFor([&] { return ParseOkReply(Exchange(port, GetRequest("/robots.txt"), 5s)).ok; }, 20s));

  // A browser's connection is accepted first and asks only after a source's
  // console line has been written.
  LoopbackConnection browser(port);
  SilentSource(service, port);
  ASSERT_TRUE(browser.Send(GetRequest("/robots.txt")));
  std::string answer;
  ASSERT_TRUE(browser.ReadUntilClosed(answer, 20s));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << answer;
  EXPECT_TRUE(ParseOkReply(answer).ok) << answer;
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
  EXPECT_EQ(service.ErrorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Started, ClosedStandardDescriptors,
                         testing::Values(ClosedDescriptors{"WithOutputClosed", false},
                                         ClosedDescriptors{"WithInputAndOutputClosed", true}),
                         [](const testing::TestParamInfo<ClosedDescriptors>& info) { return info.param.name; });

}  // namespace
