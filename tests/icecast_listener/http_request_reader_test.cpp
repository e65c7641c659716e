// The request reader on byte strings: splitting the request line, the header
// lines and their two recognised values, the body, and the caps.
#include "icecast_listener/http_request_reader.h"

#include <gtest/gtest.h>

namespace {

using TOutcome = THttpRequestRead::TOutcome;

// Wraps the bytes in a string source and runs the reader once. Each test sees only what the
// returned record holds: the outcome, the request fields and the refusal status.
THttpRequestRead Read(const std::string& bytes) {
  THttpStringSource source(bytes);
  return ReadHttpRequest(source);
}

// Content-Length 3 with six bytes after the blank line: the reader takes exactly three, "abc", and
// leaves the rest. Header lines are kept whole and in arrival order.
TEST(HttpRequestReader, ReadsRequestLineHeadersAndBody) {
  const auto read = Read("POST /api?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcdef");
  ASSERT_EQ(read.outcome, TOutcome::Complete);
  EXPECT_EQ(read.request.method, "POST");
  EXPECT_EQ(read.request.uri, "/api?x=1");
  EXPECT_EQ(read.request.protocol, "HTTP/1.1");
  EXPECT_EQ(read.request.headers, (std::vector<std::string>{"Host: h", "Content-Length: 3"}));
  EXPECT_EQ(read.request.contentLength, 3);
  EXPECT_EQ(read.request.body, "abc");
}

// Only spaces separate fields, and a run of spaces counts as one. A tab stays inside a field, so
// "GET\t/" is a single method. A leading space drops the request, but a leading tab becomes part
// of the method. Words after the third are ignored. Fewer than two fields is Dropped. Any other
// byte passes through unchanged, including NUL, 0xFF and a stray "\r" before the line end.
TEST(HttpRequestReader, SplitsTheRequestLineAtBlanksOnly) {
  struct Case {
    std::string line;
    TOutcome outcome;
    std::string method, uri, protocol;
  };
  const std::vector<Case> cases = {
      {"GET  /  HTTP/1.0", TOutcome::Complete, "GET", "/", "HTTP/1.0"},
      {"GET / HTTP/1.0 more words", TOutcome::Complete, "GET", "/", "HTTP/1.0"},
      {"GET /", TOutcome::Complete, "GET", "/", ""},
      {"GET\t/ HTTP/1.0", TOutcome::Complete, "GET\t/", "HTTP/1.0", ""},
      {"GET", TOutcome::Dropped, "", "", ""},
      {"GET\t/", TOutcome::Dropped, "", "", ""},
      {"", TOutcome::Dropped, "", "", ""},
      {" GET / HTTP/1.0", TOutcome::Dropped, "", "", ""},
      {"\tGET /robots.txt HTTP/1.0", TOutcome::Complete, "\tGET", "/robots.txt", "HTTP/1.0"},
      {"GET \t/\t HTTP/1.0\r", TOutcome::Complete, "GET", "\t/\t", "HTTP/1.0\r"},
      {"\x01\xff garbage \x7f", TOutcome::Complete, "\x01\xff", "garbage", "\x7f"},
      {std::string("\x16\x03\x01\x00 \x02", 6), TOutcome::Complete, std::string("\x16\x03\x01\x00", 4), "\x02", ""},
      {"\t \t", TOutcome::Complete, "\t", "\t", ""},
  };
  for (const Case& c : cases) {
    // Appending "\r\n\r\n" ends the request line and the headers at once, so each outcome depends
    // on the request line alone.
    const auto read = Read(c.line + "\r\n\r\n");
    EXPECT_EQ(read.outcome, c.outcome) << c.line;
    if (read.outcome != TOutcome::Complete) continue;
    EXPECT_EQ(read.request.method, c.method) << c.line;
    EXPECT_EQ(read.request.uri, c.uri) << c.line;
    EXPECT_EQ(read.request.protocol, c.protocol) << c.line;
  }
}

// With only method and URI, the reader stops after the request line. The Content-Length line that
// follows is neither stored nor applied, so contentLength stays -1 and no body is taken.
TEST(HttpRequestReader, WithoutProtocolReadsNoHeaderLines) {
  const auto read = Read("GET /\r\nContent-Length: 2\r\n\r\nab");
  ASSERT_EQ(read.outcome, TOutcome::Complete);
  EXPECT_TRUE(read.request.headers.empty());
  EXPECT_EQ(read.request.contentLength, -1);
  EXPECT_EQ(read.request.body, "");
}

// A header name matches case-insensitively and needs exactly ": " after it. A Content-Length value
// must be all digits with nothing after it, though a leading minus is kept (-7). A value outside
// int32 gives -1. When a header repeats, the last one decides, so an invalid last value resets the
// length to -1. If-None-Match keeps its value byte for byte, trailing blank included.
TEST(HttpRequestReader, RecognisesContentLengthAndIfNoneMatch) {
  struct Case {
    std::vector<std::string> headers;
    std::int32_t contentLength;
    std::string ifNoneMatch;
  };
  const std::vector<Case> cases = {
      {{"content-length: 0"}, 0, ""},
      {{"CONTENT-LENGTH: 2"}, 2, ""},
      {{"Content-Length:2"}, -1, ""},
      {{"Content-Length: two"}, -1, ""},
      {{"Content-Length: 2 "}, -1, ""},
      {{"Content-Length: -7"}, -7, ""},
      {{"Content-Length: 4294967298"}, -1, ""},
      {{"Content-Length: 1", "Content-Length: 2"}, 2, ""},
      {{"Content-Length: 2", "Content-Length: x"}, -1, ""},
      {{"If-None-Match: \"abc\" "}, -1, "\"abc\" "},
      {{"if-none-match: a", "If-None-Match: b"}, -1, "b"},
      {{"If-None-Match:abc"}, -1, "If-None-Match:abc"},
  };
  for (const Case& c : cases) {
    std::string bytes = "GET / HTTP/1.0\r\n";
    for (const std::string& line : c.headers) bytes += line + "\r\n";
    // Every case offers the same four body bytes "abcd".
    bytes += "\r\nabcd";
    const auto read = Read(bytes);
    ASSERT_EQ(read.outcome, TOutcome::Complete) << c.headers.back();
    EXPECT_EQ(read.request.contentLength, c.contentLength) << c.headers.back();
    EXPECT_EQ(read.request.ifNoneMatch, c.ifNoneMatch) << c.headers.back();
    // The body is the first max(contentLength, 0) of those bytes: 2 gives "ab", while -1 and -7
    // give nothing.
    EXPECT_EQ(read.request.body, std::string("abcd").substr(0, std::max(c.contentLength, 0)));
  }
}

// Dropped covers ending before the blank line, and a body shorter than its Content-Length (5
// declared, 3 sent).
TEST(HttpRequestReader, IncompleteRequestIsDropped) {
  for (const std::string bytes : {"", "GET / HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\n",
                                  "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabc"}) {
    EXPECT_EQ(Read(bytes).outcome, TOutcome::Dropped) << bytes;
  }
}

// Each cap has its own refusal status: 414 for the request line, 431 for one header line or more
// than 100 of them, and 413 for a body above 1048576 bytes. A request that is not refused reports
// status 0.
TEST(HttpRequestReader, RefusesWhatGoesOverACap) {
  // "GET /" (5) plus cap-6 letters plus " " makes exactly iMaxRequestLineLength bytes before CRLF.
  // Adding "xy" instead of the blank makes cap+1.
  const std::string longest(iMaxRequestLineLength - 6, 'a');
  // "X: " (3) plus cap-3 letters fills the header line exactly, and one more "x" goes over.
  const std::string header(iMaxHeaderLineLength - 3, 'h');
  auto headerLines = [](std::size_t count) {
    std::string lines;
    for (std::size_t k = 0; k < count; ++k) lines += "X-Line: " + std::to_string(k) + "\r\n";
    return lines;
  };
  struct Case {
    std::string name;
    std::string bytes;
    TOutcome outcome;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"request line at the cap", "GET /" + longest + " \r\n\r\n", TOutcome::Complete, 0},
      {"request line over the cap", "GET /" + longest + "xy\r\n\r\n", TOutcome::Refused, 414},
      {"request line of 1 MiB without end", "GET /" + std::string(1 << 20, 'a'), TOutcome::Refused, 414},
      {"header line at the cap", "GET / HTTP/1.0\r\nX: " + header + "\r\n\r\n", TOutcome::Complete, 0},
      {"header line over the cap", "GET / HTTP/1.0\r\nX: " + header + "x\r\n\r\n", TOutcome::Refused, 431},
      {"100 header lines", "GET / HTTP/1.0\r\n" + headerLines(100) + "\r\n", TOutcome::Complete, 0},
      {"101 header lines", "GET / HTTP/1.0\r\n" + headerLines(101) + "\r\n", TOutcome::Refused, 431},
      {"10000 header lines", "GET / HTTP/1.0\r\n" + headerLines(10000) + "\r\n", TOutcome::Refused, 431},
      {"body at the cap", "POST / HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'b'),
       TOutcome::Complete, 0},
      {"body over the cap", "POST / HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n", TOutcome::Refused, 413},
      {"largest content length", "POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\n", TOutcome::Refused, 413},
  };
  // The 1 MiB line without an end and the 2147483647 length are refused from what has arrived so
  // far, without waiting for more bytes.
  for (const Case& c : cases) {
    const auto read = Read(c.bytes);
    EXPECT_EQ(read.outcome, c.outcome) << c.name;
    EXPECT_EQ(read.refusalStatus, c.status) << c.name;
  }
}

}  // namespace
