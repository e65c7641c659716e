// Response framing: status lines, the framing's own header lines, ETag and 304.
#include "icecast_listener/http_response.h"

#include <cstdio>
#include <cstdlib>

#include "metadata_commons.h"

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AddLine(std::string& out, const std::string& line) {
  out += line;
  out += "\r\n";
}

}  // namespace

std::string RFC822DateTime(const std::tm& local, long offsetSeconds) {
  const long offsetMinutes = std::labs(offsetSeconds) / 60;
  char text[64];
  // The index wrap keeps any tm_wday or tm_mon inside the tables, e.g. -1 gives "Sat". An offset
  // of 3600 seconds is 60 minutes, "+0100"; -19800 is 330 minutes, "-0530"; leftover seconds are
  // dropped.
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kWeekdays[(local.tm_wday % 7 + 7) % 7], local.tm_mday, kMonths[(local.tm_mon % 12 + 12) % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::string RFC822DateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is the local offset east of UTC in seconds, filled in by localtime_r.
  return RFC822DateTime(local, local.tm_gmtoff);
}

std::string ResponseETag(const std::string& method, const std::string& body) {
  if (method != "GET" || body.empty()) return "";
  // The hash covers the body as rebuilt line by line, not the bytes that are sent.
  return Md5Hex(JoinLines(SplitLines(body)));
}

std::string FrameStreamAnswer() { return "HTTP/1.0 200 OK\r\n\r\n"; }

std::string FrameResponse(std::int32_t status, const std::vector<std::string>& handlerLines,
                          const std::string& body, const THttpRequestFacts& facts,
                          const std::string& date) {
  std::string out;
  if (status == 200) {
    const std::string etag = ResponseETag(facts.method, body);
    // Only a request with a protocol part has an If-None-Match value.
    if (!etag.empty() && facts.ifNoneMatch == etag) {
      AddLine(out, "HTTP/1.1 304 Not Modified");
      AddLine(out, "Connection: close");
      AddLine(out, "Date: " + date);
      AddLine(out, "Server: " + sSoftwareName);
      AddLine(out, "");
      // A 304 returns before the body is appended, so it carries none.
      return out;
    }
    AddLine(out, "HTTP/1.1 200 OK");
    // Without a protocol no header block is written; the body follows the status line directly.
    if (facts.hasProtocol) {
      for (const std::string& line : handlerLines) {
        // A blank handler line is skipped because it would end the header block early.
        if (!Trim(line).empty()) AddLine(out, line);
      }
      AddLine(out, "Content-length: " + std::to_string(body.size()));
      AddLine(out, "Connection: close");
      AddLine(out, "Date: " + date);
      if (!etag.empty()) {
        AddLine(out, "Cache-Control: must-revalidate");
        AddLine(out, "ETag: " + etag);
      }
      AddLine(out, "Server: " + sSoftwareName);
      AddLine(out, "");
    }
  } else {
    // The status line carries only the number, e.g. "HTTP/1.1 413", with no reason phrase.
    AddLine(out, "HTTP/1.1 " + std::to_string(status));
    if (facts.hasProtocol) {
      AddLine(out, "Content-length: " + std::to_string(body.size()));
      AddLine(out, "Connection: close");
      AddLine(out, "Date: " + date);
      AddLine(out, "Server: " + sSoftwareName);
      AddLine(out, "");
    }
  }
  out += body;
  return out;
}
