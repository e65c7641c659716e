// Frames every reply of a connection: the bytes to send from the status, the
// handler's extra header lines, the body and what the request said (method,
// whether it named a protocol, its If-None-Match value).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct THttpRequestFacts {
  std::string method;
  bool hasProtocol = false;
  std::string ifNoneMatch;
};

// The local time as "Tue, 5 Dec 2026 03:04:05 +0100".
std::string RFC822DateTime(const std::tm& local, long offsetSeconds);
std::string RFC822DateTime();

// The MD5 of the body's lines, each ended by LF, as 32 lower-case hexadecimal
// digits; empty for anything but a GET with a non-empty body.
std::string ResponseETag(const std::string& method, const std::string& body);

// The reply to a source whose stream is to be read.
std::string FrameStreamAnswer();

// The reply for any other outcome: status 200 is a web response (or "304 Not
// Modified" when If-None-Match names its ETag), any other status a plain one.
// date is the value of the "Date" line.
std::string FrameResponse(std::int32_t status, const std::vector<std::string>& handlerLines,
                          const std::string& body, const THttpRequestFacts& facts,
                          const std::string& date);
