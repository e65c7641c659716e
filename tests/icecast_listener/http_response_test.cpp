// Response framing: which lines each kind of reply carries, in which order,
// and when the ETag and "304 Not Modified" apply.
#include "icecast_listener/http_response.h"

#include <gtest/gtest.h>

#include "metadata_commons.h"

namespace {

const std::string kDate = "Tue, 15 Dec 2026 03:04:05 +0100";

std::string Tail() { return "Server: " + sSoftwareName + "\r\n\r\n"; }

struct FramingCase {
  std::string name;
  std::int32_t status;
  std::vector<std::string> handlerLines;
  std::string body;
  THttpRequestFacts facts;
  std::string expected;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class ResponseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ResponseFraming, SendsExactlyTheseBytes) {
  const FramingCase& c = GetParam();
  EXPECT_EQ(FrameResponse(c.status, c.handlerLines, c.body, c.facts, kDate), c.expected);
}

const std::string kEtagAB = Md5Hex("a\nb\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseFraming,
    ::testing::Values(
        FramingCase{"GetWithProtocolCarriesHandlerLinesAndETagOfLfLines",
                    200,
                    {"Content-type: text/plain", "   ", "", "  X-Lead: kept"},
                    "a\r\nb",
                    {"GET", true, ""},
                    "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\n  X-Lead: kept\r\nContent-length: 4\r\n"
                    "Connection: close\r\nDate: " + kDate + "\r\nCache-Control: must-revalidate\r\nETag: " +
                        kEtagAB + "\r\n" + Tail() + "a\r\nb"},
        FramingCase{"GetWithoutProtocolSendsStatusLineThenBody",
                    200,
                    {"Content-type: text/plain"},
                    "body",
                    {"GET", false, ""},
                    "HTTP/1.1 200 OK\r\nbody"},
        FramingCase{"MatchingIfNoneMatchGetsNotModified",
                    200,
                    {"Content-type: text/plain"},
                    "a\nb\n",
                    {"GET", true, kEtagAB},
                    "HTTP/1.1 304 Not Modified\r\nConnection: close\r\nDate: " + kDate + "\r\n" + Tail()},
        FramingCase{"QuotedIfNoneMatchGetsFullResponse",
                    200,
                    {},
                    "a\nb\n",
                    {"GET", true, "\"" + kEtagAB + "\""},
                    "HTTP/1.1 200 OK\r\nContent-length: 4\r\nConnection: close\r\nDate: " + kDate +
                        "\r\nCache-Control: must-revalidate\r\nETag: " + kEtagAB + "\r\n" + Tail() + "a\nb\n"},
        FramingCase{"PostHasNoETagAndIsNeverNotModified",
                    200,
                    {},
                    "a\nb\n",
                    {"POST", true, kEtagAB},
                    "HTTP/1.1 200 OK\r\nContent-length: 4\r\nConnection: close\r\nDate: " + kDate + "\r\n" +
                        Tail() + "a\nb\n"},
        FramingCase{"EmptyGetBodyHasNoETag",
                    200,
                    {},
                    "",
                    {"GET", true, ""},
                    "HTTP/1.1 200 OK\r\nContent-length: 0\r\nConnection: close\r\nDate: " + kDate + "\r\n" + Tail()},
        FramingCase{"LowerCaseMethodIsNoGetForTheETag",
                    200,
                    {},
                    "x",
                    {"get", true, ""},
                    "HTTP/1.1 200 OK\r\nContent-length: 1\r\nConnection: close\r\nDate: " + kDate + "\r\n" +
                        Tail() + "x"},
        FramingCase{"PlainResponseDropsHandlerLinesAndHasNoReasonPhrase",
                    501,
                    {"Content-type: text/html; charset=UTF-8"},
                    "<html>\n",
                    {"PUT", true, ""},
                    "HTTP/1.1 501\r\nContent-length: 7\r\nConnection: close\r\nDate: " + kDate + "\r\n" + Tail() +
                        "<html>\n"},
        FramingCase{"RefusedSourceGetsEmptyPlainResponse",
                    401,
                    {},
                    "",
                    {"SOURCE", true, ""},
                    "HTTP/1.1 401\r\nContent-length: 0\r\nConnection: close\r\nDate: " + kDate + "\r\n" + Tail()},
        FramingCase{"PlainResponseWithoutProtocolIsStatusLineAndBody",
                    404,
                    {"Content-type: text/html"},
                    "gone",
                    {"GET", false, ""},
                    "HTTP/1.1 404\r\ngone"}),
    [](const auto& info) { return info.param.name; });

TEST(ResponseETag, HashesTheBodyAsLfEndedLines) {
  EXPECT_EQ(ResponseETag("GET", "a\r\nb"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("GET", "a\rb\n"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("GET", "a\nb\n"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("POST", "a"), "");
  EXPECT_EQ(ResponseETag("GET", ""), "");
}

TEST(ResponseFramingHandlerETag, HandlerETagLineComesBeforeTheComputedOne) {
  const std::string framed = FrameResponse(200, {"ETag: stored"}, "x\n", {"GET", true, ""}, kDate);
  const std::size_t handler = framed.find("ETag: stored\r\n");
  const std::size_t computed = framed.find("ETag: " + Md5Hex("x\n") + "\r\n");
  ASSERT_NE(handler, std::string::npos);
  ASSERT_NE(computed, std::string::npos);
  EXPECT_LT(handler, computed);
}

TEST(StreamAnswer, IsTheOneHttp10StatusLineAndTheEmptyLine) {
  EXPECT_EQ(FrameStreamAnswer(), "HTTP/1.0 200 OK\r\n\r\n");
}

TEST(RFC822DateTime, WritesWeekdayDayMonthYearTimeAndLocalOffset) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_wday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  EXPECT_EQ(RFC822DateTime(local, 3600), "Tue, 15 Dec 2026 03:04:05 +0100");
  local.tm_mday = 5;
  local.tm_wday = 6;
  local.tm_mon = 0;
  EXPECT_EQ(RFC822DateTime(local, -16200), "Sat, 5 Jan 2026 03:04:05 -0430");
  EXPECT_EQ(RFC822DateTime(local, 0), "Sat, 5 Jan 2026 03:04:05 +0000");
}

TEST(RFC822DateTime, NowHasTheFormOfTheDateLine) {
  const std::string now = RFC822DateTime();
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      now, ::testing::internal::RE("[A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ [0-9:]+ [-+][0-9]+")))
      << now;
}

}  // namespace
