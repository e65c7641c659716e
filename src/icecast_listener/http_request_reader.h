// Reads the one HTTP request of a connection (request line, header lines,
// body) from any source of bytes: the connection's socket, or a byte string in
// tests and fuzz targets. Knows the caps that bound what a request may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the request's bytes come from.
class THttpByteSource {
 public:
  enum class TLineRead { Line, Failed, TooLong };

  virtual ~THttpByteSource() = default;
  // One line ended by CR LF, without it; TooLong as soon as more than
  // maxLength bytes came without a line end; Failed on time-out or the end.
  virtual TLineRead ReadLine(std::string& line, std::size_t maxLength) = 0;
  // Exactly count bytes appended to bytes; false on time-out or the end.
  virtual bool ReadExactly(std::string& bytes, std::size_t count) = 0;
};

// A byte string as the source; its end is the end of the connection.
class THttpStringSource final : public THttpByteSource {
 public:
  explicit THttpStringSource(std::string_view bytes) : FBytes(bytes) {}
  TLineRead ReadLine(std::string& line, std::size_t maxLength) override;
  bool ReadExactly(std::string& bytes, std::size_t count) override;

 private:
  std::string_view FBytes;
};

// The most a request may hold; a request over a cap is refused.
inline constexpr std::size_t iMaxRequestLineLength = 8192;
inline constexpr std::size_t iMaxHeaderLineLength = 8192;
inline constexpr std::size_t iMaxHeaderLineCount = 100;
inline constexpr std::int32_t iMaxBodyLength = 1048576;

struct THttpRequest {
  std::string method;
  std::string uri;
  std::string protocol;                 // empty: the request line named none
  std::vector<std::string> headers;     // as received, without CR LF
  std::int32_t contentLength = -1;      // -1: none
  std::string ifNoneMatch;              // empty: none
  std::string body;
};

struct THttpRequestRead {
  enum class TOutcome {
    Complete,
    Dropped,          // nothing to answer: time-out, closed, or an unusable request line
    Refused,          // over a cap: answer with refusalStatus and close
  };
  TOutcome outcome = TOutcome::Dropped;
  std::int32_t refusalStatus = 0;  // 414, 431 or 413
  THttpRequest request;
};

// Splits off the text before the first blank, both parts trimmed of blanks;
// a tab or a control byte is part of a word. A text without a blank is taken
// whole and leaves nothing.
std::string FetchWord(std::string& text);
// The text after the first blank, or the whole text when it holds none.
std::string TextAfterFirstBlank(std::string_view text);

// Reads one request. Header lines are read only when the request line names a
// protocol; the body only for a content length of 0 or more.
THttpRequestRead ReadHttpRequest(THttpByteSource& source);
