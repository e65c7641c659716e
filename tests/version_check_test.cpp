// The version check: which notice a version document calls for, how it is
// centred, and the request against a small server on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "brevane.h"
#include "metadata_commons.h"
#include "support/http_test_server.h"

namespace {

// The notice the cases expect when the document's version is older than the program's or cannot be
// read as two integers; the table centres it with 8 blanks.
const std::string kPreRelease = "Please note: you are using an experimental pre-release version.";

std::string Available(const std::string& version) {
  return "Please note: version " + version + " is currently available.";
}

// Every notice that is shown starts and ends with an empty line. An expected value of {} is never
// framed, because it stands for "show nothing".
std::vector<std::string> Framed(std::vector<std::string> centred) {
  centred.insert(centred.begin(), "");
  centred.emplace_back();
  return centred;
}

// name becomes the instantiated test's name; body is the document as downloaded; lines is the
// exact vector VersionNotice must return, empty when no notice is due.
struct NoticeCase {
  std::string name;
  std::string body;
  std::vector<std::string> lines;
  // Makes gtest print only the case name in a failure message, instead of the raw bytes of the
  // struct.
  friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }
};

// Read together, the cases show the document's rules. It needs "VERSION" exactly, then major,
// minor and message, and a bar after the message. Text after that bar is ignored, but a fifth bar
// refuses the document. Line breaks around the body are dropped. Against 0.5, a newer major shows
// the message whatever the minor. A major or minor that is not a plain integer, or that is beyond
// 32 bits, gives the pre-release notice. Messages of 79 characters or more get no blanks: 40 -
// 39.5 = 0.5 rounds to 0, and anything longer goes negative.
const std::vector<NoticeCase> kNoticeCases = {
    // The 48-character notice gets 16 blanks; "New features." (13) 40 - 6.5 = 33.5, to 34.
    {"NewerMinor", "VERSION|0|6|New features.|",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(34, ' ') + "New features."})},
    {"NewerMajorWhateverTheMinor", "VERSION|1|0|Message|",
     Framed({std::string(16, ' ') + Available("1.0"), std::string(36, ' ') + "Message"})},
    {"TwoDigitMinor", "VERSION|0|10|Message|",
     Framed({std::string(16, ' ') + Available("0.10"), std::string(36, ' ') + "Message"})},
    {"Equal", "VERSION|0|5|Message|", {}},
    // 63 characters: 40 - 31.5 = 8.5, to 8.
    {"OlderShowsNoMessage", "VERSION|0|4|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"OlderMajor", "VERSION|-1|9|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"ThreeFields", "VERSION|0|6|Message", {}},
    {"FiveFields", "VERSION|0|6|a|b|", {}},
    {"FieldZeroInOtherCase", "version|0|6|Message|", {}},
    {"FieldZeroWithBlank", "VERSION |0|6|Message|", {}},
    {"EmptyBody", "", {}},
    {"ErrorPage", "<html><body>Not Found</body></html>", {}},
    {"MajorNotAnInteger", "VERSION|x|6|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"MajorWithBlank", "VERSION| 0|6|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"MinorNotAnIntegerUnderEqualMajor", "VERSION|0|six|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"MajorBeyond32Bits", "VERSION|2147483648|0|Message|", Framed({std::string(8, ' ') + kPreRelease})},
    {"TextAfterTheLastBarIsIgnored", "VERSION|0|6|Message|trailing",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(36, ' ') + "Message"})},
    {"LineBreaksAroundTheBody", "\r\n\r\n  VERSION|0|6|Message|\r\n",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(36, ' ') + "Message"})},
    // The line break inside the field becomes a line feed; 17 characters: 31.5, to 32.
    {"LineBreakInsideTheMessage", "VERSION|0|6|Line one\r\nLine two|",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(32, ' ') + "Line one\nLine two"})},
    {"EmptyMessage", "VERSION|0|6||", Framed({std::string(16, ' ') + Available("0.6"), std::string(40, ' ')})},
    {"MessageOf79Characters", "VERSION|0|6|" + std::string(79, 'm') + "|",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(79, 'm')})},
    {"MessageOf80CharactersHasNoBlanks", "VERSION|0|6|" + std::string(80, 'm') + "|",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(80, 'm')})},
    {"MessageOf120CharactersHasNoBlanks", "VERSION|0|6|" + std::string(120, 'm') + "|",
     Framed({std::string(16, ' ') + Available("0.6"), std::string(120, 'm')})},
};

class VersionNotice : public testing::TestWithParam<NoticeCase> {};

// The whole returned vector is compared, so the framing lines, the blank counts and the message
// text must all match.
TEST_P(VersionNotice, ShowsWhatTheDocumentCallsFor) {
  EXPECT_EQ(TBrevane::VersionNotice(GetParam().body), GetParam().lines);
}

// The generator names each instance after its case, so every name in the table must be unique and
// made only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Bodies, VersionNotice, testing::ValuesIn(kNoticeCases),
                         [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

// The server answers with a trailing CRLF, and the expected value is VersionNotice of the same
// body without it. Fetching and parsing must therefore lead to the same notice. The request must
// be an HTTP/1.0 GET whose User-Agent carries sSoftwareName.
TEST(VersionCheck, SendsAnHttp10GetWithTheUserAgentAndShowsTheNotice) {
  HttpTestServer server("VERSION|0|6|New features.|\r\n");
  EXPECT_EQ(TBrevane::LatestVersionNotice(server.Url("/version.dat")),
            TBrevane::VersionNotice("VERSION|0|6|New features.|"));
  const std::vector<std::string> requests = server.Requests();
  // Exactly one request: the check does not retry or follow up.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_TRUE(requests[0].starts_with("GET /version.dat HTTP/1.0\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse; " + sSoftwareName + ")\r\n"),
            std::string::npos)
      << requests[0];
}

// The server answers 404, yet the body is still parsed and an older version still shows the
// pre-release notice.
TEST(VersionCheck, ParsesTheBodyWhateverTheStatus) {
  HttpTestServer server("VERSION|0|4|Message|", 404);
  EXPECT_EQ(TBrevane::LatestVersionNotice(server.Url("/version.dat")),
            Framed({std::string(8, ' ') + kPreRelease}));
}

TEST(VersionCheck, AnEqualVersionShowsNothing) {
  HttpTestServer server("VERSION|0|5|Message|");
  EXPECT_TRUE(TBrevane::LatestVersionNotice(server.Url("/version.dat")).empty());
  // An equal version shows nothing, but the request is still made exactly once.
  EXPECT_EQ(server.Requests().size(), 1U);
}

TEST(VersionCheck, AnOversizedBodyShowsNothing) {
  // 2 << 20 appends 2,097,152 blanks after a valid document. The notice is empty, so a body this
  // large is not parsed into a notice.
  HttpTestServer server("VERSION|0|6|Message|" + std::string(2 << 20, ' '));
  EXPECT_TRUE(TBrevane::LatestVersionNotice(server.Url("/version.dat")).empty());
}

TEST(VersionCheck, AnUnreachableServerShowsNothing) {
  // Nothing listens on the unused loopback port, so the connection fails, and a failed fetch shows
  // nothing rather than throwing.
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/version.dat";
  EXPECT_TRUE(TBrevane::LatestVersionNotice(url).empty());
}

TEST(VersionCheck, AnUrlOfAnotherProtocolIsNotFetched) {
  // A file: URL is neither fetched nor parsed; the result is empty.
  EXPECT_TRUE(TBrevane::LatestVersionNotice("file:///etc/hostname").empty());
}

// With the program's own time-outs: start-up must not wait much longer than
// the whole-exchange limit for a server that never answers.
TEST(VersionCheck, AServerThatNeverAnswersIsGivenUpWithinTheTimeOut) {
  HttpTestServer server{HttpTestServer::NeverAnswer{}};
  // Default-constructed, so the test runs under the program's own time-outs. Only the total is
  // used, as the bound plus 20 seconds of slack for a loaded machine.
  const THttpTimeouts timeouts;
  // steady_clock measures the wait, so a change to the wall clock during the test cannot shorten
  // or stretch it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(TBrevane::LatestVersionNotice(server.Url("/version.dat"), timeouts).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeouts.total + std::chrono::seconds(20));
}

}  // namespace
