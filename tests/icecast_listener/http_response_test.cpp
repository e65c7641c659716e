// Response framing: which lines each kind of reply carries, in which order,
// and when the ETag and "304 Not Modified" apply.
#include "icecast_listener/http_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "metadata_commons.h"

namespace {

// A fixed date makes the framed bytes exact. It has the shape RFC822DateTime writes, as the date
// test below checks.
const std::string kDate = "Tue, 15 Dec 2026 03:04:05 +0100";

// Every reply with header lines ends with the Server line and the blank line, after Date,
// Cache-Control and ETag.
std::string Tail() { return "Server: " + sSoftwareName + "\r\n\r\n"; }

// facts holds the method, whether the request line had a protocol, and the If-None-Match value, in
// that order.
struct FramingCase {
  std::string name;
  std::int32_t status;
  std::vector<std::string> handlerLines;
  std::string body;
  THttpRequestFacts facts;
  std::string expected;
};

// Labels each case by its name, so a failure does not print the whole expected byte string.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class ResponseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ResponseFraming, SendsExactlyTheseBytes) {
  const FramingCase& c = GetParam();
  EXPECT_EQ(FrameResponse(c.status, c.handlerLines, c.body, c.facts, kDate), c.expected);
}

// The cases show the header order: status line, non-blank handler lines, Content-length of the raw
// body, Connection, Date, then Cache-Control and ETag for a non-empty GET body, then Server.
// Handler lines of only blanks, tabs or control bytes are dropped, while indented ones are kept. A
// request without a protocol gets only the status line and the body. 304 needs the bare hex ETag,
// since a quoted one does not match, and it carries no body. A status other than 200 drops the
// handler lines and has no reason phrase.
const std::string kEtagAB = Md5Hex("a\nb\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseFraming,
    ::testing::Values(
        FramingCase{"GetWithProtocolCarriesHandlerLinesAndETagOfLfLines",
                    200,
                    {"Content-type: text/plain", "   ", "", " \t\x01 ", "  X-Lead: kept"},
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

// The body is hashed as LF-ended lines: CRLF and a lone CR both become LF, and a last line without
// an end gets one ("a\r\nb" hashes as "a\nb\n"). A method other than GET, or an empty body, gives
// an empty ETag.
TEST(ResponseETag, HashesTheBodyAsLfEndedLines) {
  EXPECT_EQ(ResponseETag("GET", "a\r\nb"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("GET", "a\rb\n"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("GET", "a\nb\n"), Md5Hex("a\nb\n"));
  EXPECT_EQ(ResponseETag("POST", "a"), "");
  EXPECT_EQ(ResponseETag("GET", ""), "");
}

// A handler's own ETag line is kept, and it comes before the computed ETag line, so both are sent.
TEST(ResponseFramingHandlerETag, HandlerETagLineComesBeforeTheComputedOne) {
  const std::string framed = FrameResponse(200, {"ETag: stored"}, "x\n", {"GET", true, ""}, kDate);
  const std::size_t handler = framed.find("ETag: stored\r\n");
  const std::size_t computed = framed.find("ETag: " + Md5Hex("x\n") + "\r\n");
  ASSERT_NE(handler, std::string::npos);
  ASSERT_NE(computed, std::string::npos);
  EXPECT_LT(handler, computed);
}

// tm_wday is printed as given, not derived from the date: 5 Jan with wday 6 prints "Sat". The day
// has no leading zero. The offset in seconds becomes ±HHMM: 3600 gives +0100 and -16200 gives
// -0430.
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

// The process's time zone for one scope. Each test runs in a process of its
// own, and this one starts no thread, so changing TZ touches nothing else.
class ScopedTimeZone {
 public:
  // Saves any earlier TZ before replacing it. tzset makes the C library read the new zone now
  // rather than at its next call.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts back the saved TZ, or removes TZ if there was none, then rereads it.
  ~ScopedTimeZone() {
    if (FOld) {
      ::setenv("TZ", FOld->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Copying is deleted so that only one object restores the zone.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Empty when TZ was unset at construction.
  std::optional<std::string> FOld;
};

// The date as the framing sends it names this moment: read back with its
// offset, it lies between the clock readings before and after it.
TEST(RFC822DateTime, NowIsTheLocalWallClockWithTheZonesOffset) {
  struct Case {
    // The POSIX sign is inverted: "XST-5:30" means local time is UTC+5:30, which is written as
    // +0530.
    const char* zone;  // POSIX form: the offset is what to add to local time to get UTC
    std::string offset;
  };
  const std::vector<Case> cases = {{"UTC0", "+0000"}, {"XST-5:30", "+0530"}, {"YST+4:30", "-0430"}};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (const Case& c : cases) {
    const ScopedTimeZone zone(c.zone);
    // The date is read between two clock readings, so the moment it names must fall inside
    // [before, after].
    const std::time_t before = std::time(nullptr);
    const std::string text = RFC822DateTime();
    const std::time_t after = std::time(nullptr);

    char weekday[4] = {};
    char month[4] = {};
    char sign = 0;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, offsetHours = 0, offsetMinutes = 0;
    // All ten fields must parse: weekday, day, month, year, the three time parts, sign, and
    // two-digit offset hours and minutes.
    ASSERT_EQ(std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %c%2d%2d", weekday, &day, month, &year, &hour,
                          &minute, &second, &sign, &offsetHours, &offsetMinutes),
              10)
        << text;
    EXPECT_EQ(text.substr(text.size() - 5), c.offset) << text;
    std::tm wall{};
    wall.tm_year = year - 1900;
    // The month name becomes its index in kMonths, so "Dec" gives 11.
    wall.tm_mon = static_cast<int>(std::find_if(std::begin(kMonths), std::end(kMonths),
                                                [&](const char* m) { return month == std::string_view(m); }) -
                                   std::begin(kMonths));
    wall.tm_mday = day;
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_sec = second;
    // The sign applies to hours and minutes together: "-0430" gives -(4*3600 + 30*60) = -16200.
    const long offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600L + offsetMinutes * 60L);
    const std::time_t moment = ::timegm(&wall) - offset;
    EXPECT_GE(moment, before) << text;
    EXPECT_LE(moment, after) << text;
    EXPECT_EQ(std::string_view(weekday), kWeekdays[wall.tm_wday]) << text;
  }
}

}  // namespace
