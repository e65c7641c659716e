// The request reader: the request line split into words, the header lines with
// the two values the framing needs, and the body, each within its cap.
#include "icecast_listener/http_request_reader.h"

#include "metadata_commons.h"

// The cap is checked before the missing line end, so with maxLength 5 the unended bytes "abcdefg"
// give TooLong, not Failed; a bare LF is not a line end.
THttpByteSource::TLineRead THttpStringSource::ReadLine(std::string& line, std::size_t maxLength) {
  const std::size_t end = FBytes.find("\r\n");
  const std::size_t length = end == std::string_view::npos ? FBytes.size() : end;
  if (length > maxLength) return TLineRead::TooLong;
  if (end == std::string_view::npos) return TLineRead::Failed;
  line.assign(FBytes.substr(0, end));
  FBytes.remove_prefix(end + 2);
  return TLineRead::Line;
}

bool THttpStringSource::ReadExactly(std::string& bytes, std::size_t count) {
  // A source too short for count appends and consumes nothing.
  if (count > FBytes.size()) return false;
  bytes.append(FBytes.substr(0, count));
  FBytes.remove_prefix(count);
  return true;
}

namespace {

// Only the blank counts here: a tab or a control byte belongs to the word.
std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

// For "GET  /x HTTP/1.0" the word is "GET" and the rest is trimmed to "/x HTTP/1.0", so a second
// blank does not make an empty next word.
std::string FetchWord(std::string& text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    std::string word = TrimBlanks(text);
    text.clear();
    return word;
  }
  std::string word = TrimBlanks(std::string_view(text).substr(0, blank));
  text = TrimBlanks(std::string_view(text).substr(blank + 1));
  return word;
}

// Not trimmed: "Content-Length: 42" gives "42", but "Content-Length:42" has no blank and gives the
// whole line.
std::string TextAfterFirstBlank(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return std::string(blank == std::string_view::npos ? text : text.substr(blank + 1));
}

namespace {

THttpRequestRead Refused(std::int32_t status) {
  THttpRequestRead read;
  read.outcome = THttpRequestRead::TOutcome::Refused;
  read.refusalStatus = status;
  return read;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

THttpRequestRead ReadHttpRequest(THttpByteSource& source) {
  using TLineRead = THttpByteSource::TLineRead;
  THttpRequestRead read;
  THttpRequest& request = read.request;

  std::string line;
  switch (source.ReadLine(line, iMaxRequestLineLength)) {
    case TLineRead::Failed: return read;
    case TLineRead::TooLong: return Refused(414);
    case TLineRead::Line: break;
  }
  // An empty line or a one-word request line such as "GET" is dropped without an answer.
  if (line.empty()) return read;
  request.method = FetchWord(line);
  if (line.empty() || request.method.empty()) return read;
  request.uri = FetchWord(line);
  if (request.uri.empty()) return read;
  // The protocol may be empty, as in "GET /"; then no header lines are read at all.
  request.protocol = FetchWord(line);

  if (!request.protocol.empty()) {
    for (;;) {
      switch (source.ReadLine(line, iMaxHeaderLineLength)) {
        // A fresh read is returned, so the half-read request is not handed on.
        case TLineRead::Failed: return THttpRequestRead{};
        case TLineRead::TooLong: return Refused(431);
        case TLineRead::Line: break;
      }
      if (line.empty()) break;
      // Checked before the line is stored, so 100 header lines are kept and the 101st non-empty
      // line refuses with 431.
      if (request.headers.size() == iMaxHeaderLineCount) return Refused(431);
      if (StartsWithIgnoringCase(line, "CONTENT-LENGTH:")) {
        // A repeated header takes the last value; a value that does not parse becomes -1, the same
        // as no header, and no body is read.
        request.contentLength = StrToInt32(TextAfterFirstBlank(line)).value_or(-1);
      } else if (StartsWithIgnoringCase(line, "IF-NONE-MATCH:")) {
        request.ifNoneMatch = TextAfterFirstBlank(line);
      }
      request.headers.push_back(line);
    }
  }

  // A negative length passes this check and skips the body; 0 reads nothing.
  if (request.contentLength > iMaxBodyLength) return Refused(413);
  if (request.contentLength > 0 &&
      !source.ReadExactly(request.body, static_cast<std::size_t>(request.contentLength))) {
    return THttpRequestRead{};
  }
  read.outcome = THttpRequestRead::TOutcome::Complete;
  return read;
}
