// The connection thread: the socket work of one connection (reading the
// request, sending the reply, the stream loop), the request dispatch with the
// Icecast source handshake, and the stream scanner with its metadata event.
#include "icecast_listener/icecast_listener_thread.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "dynamic_web_asset_handler.h"
#include "icecast_listener/base64_text.h"
#include "icecast_listener/detached_thread.h"
#include "icecast_listener/http_request_reader.h"
#include "icecast_listener/http_response.h"
#include "metadata_broadcasters/broadcaster_factory.h"
#include "static_web_asset_handler.h"

namespace {

// Each request line and the body wait at most this long for more bytes before the read fails.
constexpr int kRequestTimeoutMs = 60000;
constexpr int kStreamWaitMs = 1000;
// A count of waiting bytes that stays the same for longer than this ends the stream loop without a
// log line.
constexpr auto kStallLimit = std::chrono::milliseconds(5000);
// How long a refused request's remaining bytes are read and dropped, so that
// the client gets the reply instead of a reset connection.
constexpr int kDrainMs = 2000;

// An artist or title length field of this value or more is read as no comment at all, which also
// caps how far past a match the scanner reads.
constexpr std::size_t kMaxCommentLength = 512;

// The request reader's view of the connection.
class TSocketByteSource final : public THttpByteSource {
 public:
  explicit TSocketByteSource(TTcpSocket& socket) : FSocket(socket) {}
  // Maps the socket's line outcome onto the reader's enum; Failed, and any other value, becomes
  // Failed.
  TLineRead ReadLine(std::string& line, std::size_t maxLength) override {
    switch (FSocket.ReceiveLine(line, maxLength, kRequestTimeoutMs)) {
      case TTcpSocket::TLineRead::Line: return TLineRead::Line;
      case TTcpSocket::TLineRead::TooLong: return TLineRead::TooLong;
      case TTcpSocket::TLineRead::Failed: break;
    }
    return TLineRead::Failed;
  }
  bool ReadExactly(std::string& bytes, std::size_t count) override {
    return FSocket.ReceiveExactly(bytes, count, kRequestTimeoutMs);
  }

 private:
  TTcpSocket& FSocket;
};

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string JsonEscaped(const std::string& text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20) {
      escaped += "\\u00";
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Leaves out an empty member and its comma. For example, artist "A" with an empty title gives
// "track": { "artist": "A" }; FoundMetadata never calls this with both empty.
std::string TrackLine(const std::string& artist, const std::string& title) {
  std::string members;
  if (!artist.empty()) members += "\"artist\": \"" + JsonEscaped(artist) + "\"";
  if (!artist.empty() && !title.empty()) members += ", ";
  if (!title.empty()) members += "\"title\": \"" + JsonEscaped(title) + "\"";
  return "\"track\": { " + members + " }";
}

const char* const kNotImplementedPage[] = {
    "<html>",
    "<head><title>501 Not Implemented</title></head>",
    "<body>",
    "<h1>501 Not Implemented</h1>",
    ("<p>The server either does not recognise the request method, or it lacks the ability to "
     "fulfil the request.</p>"),
    "</body>",
    "</html>",
};

}  // namespace

void TIceCastThread::Start(TTcpSocket socket, TLogMethod onLog, const TTamselConfig& config,
                           const std::string& fragmentDirectory) {
  auto thread = std::make_shared<std::unique_ptr<TIceCastThread>>(
      std::make_unique<TIceCastThread>(std::move(socket), std::move(onLog), config));
  (*thread)->SetFragmentDirectory(fragmentDirectory);
  // When no thread can be made the object goes with the last reference, and
  // the connection is closed.
  StartDetachedThread([thread] {
    // Moves the object out of the shared holder, so the running thread alone owns it and frees it
    // when Execute returns.
    std::unique_ptr<TIceCastThread> self = std::move(*thread);
    self->Execute();
  });
}

TIceCastThread::TIceCastThread(TTcpSocket socket, TLogMethod onLog, const TTamselConfig& config)
    : FOnLog(std::move(onLog)), FConfig(config), FSocket(std::move(socket)) {
  try {
    FRemote = FSocket.PeerAddress() + "," + std::to_string(FSocket.PeerPort());
  } catch (const std::exception&) {
    FRemote = "{NO_ADDR},{NO_PORT}";
  }
}

TIceCastThread::~TIceCastThread() {
  // The socket is closed first, so the peer sees the end even if a later step fails.
  FSocket.Close();
  FHeaders = {};
  FInputStream = {};
  FOutputStream = {};
  for (auto& slot : FBroadcasters) slot.reset();
  // Only a source whose credentials were accepted resets the fragment files and logs its
  // departure; refused and web connections end quietly.
  if (!FConnectedSource) return;
  // The thread's body has ended; nothing above would catch a failure here.
  ResetFragmentFiles();
  try {
    Log("Stream source has disconnected, handler thread resource has been freed...");
  } catch (...) {
  }
}

void TIceCastThread::SetFragmentDirectory(const std::string& directory) {
  FFragmentDirectory = directory;
  // Adds the missing slash, so "out" becomes "out/"; an empty directory stays empty and names
  // resolve in the current directory.
  if (!FFragmentDirectory.empty() && FFragmentDirectory.back() != '/') FFragmentDirectory += '/';
}

std::string TIceCastThread::FragmentPath(const std::string& name) const { return FFragmentDirectory + name; }

void TIceCastThread::ResetFragmentFiles() const {
  const std::pair<const char*, const char*> resets[] = {
      {"debug_stream.json", "\"stream\": {}\n"},
      {"debug_tracks.json", "\"track\": {}\n"},
  };
  // Only files that already exist are overwritten, and each failure is swallowed so that the
  // second file is still tried.
  for (const auto& [name, line] : resets) {
    try {
      const std::string path = FragmentPath(name);
      if (FileExists(path)) WriteFileAtomically(path, line);
    } catch (...) {
    }
  }
}

void TIceCastThread::Log(const std::string& message) const {
  if (FOnLog) FOnLog("(" + FRemote + ") " + message);
}

// ---- The connection -----------------------------------------------------

void TIceCastThread::Execute() {
  try {
    Serve();
  } catch (...) {
    // A failure ends the connection without a reply and without a log line.
  }
}

void TIceCastThread::Serve() {
  TSocketByteSource source(FSocket);
  // A dropped request gets no reply. A refused one gets its status with an empty body, framed with
  // no method or If-None-Match and as though a protocol was given, then the rest of the request is
  // drained.
  THttpRequestRead read = ReadHttpRequest(source);
  if (read.outcome == THttpRequestRead::TOutcome::Dropped) return;
  if (read.outcome == THttpRequestRead::TOutcome::Refused) {
    FSocket.Send(FrameResponse(read.refusalStatus, {}, "", THttpRequestFacts{"", true, ""}, RFC822DateTime()));
    FSocket.ShutdownAndDrain(kDrainMs);
    return;
  }

  THttpRequest& request = read.request;
  const THttpRequestFacts facts{request.method, !request.protocol.empty(), request.ifNoneMatch};
  // The request's header lines move into FHeaders because the handshake reads them there, and the
  // web handlers then reuse the same vector for the reply's header lines.
  FHeaders = std::move(request.headers);
  FInputStream = std::move(request.body);
  FOutputStream.clear();
  const std::int32_t status = ProcessHTTP(request.method, request.uri);

  // Only an accepted source switches to the stream. A 200 from the web handlers takes the ordinary
  // reply path below, and if the stream answer cannot be sent the stream is not read at all.
  if (status == 200 && FConnectedSource) {
    if (FSocket.Send(FrameStreamAnswer())) StreamLoop();
    return;
  }
  SendReply(FrameResponse(status, FHeaders, FOutputStream, facts, RFC822DateTime()));
}

void TIceCastThread::SendReply(const std::string& bytes) {
  if (!FSocket.Send(bytes)) return;
  // Bytes the request left unread (a body without a usable length) would make
  // the close reset the connection before the client has read the reply.
  if (FSocket.BytesWaiting() > 0) FSocket.ShutdownAndDrain(kDrainMs);
}

void TIceCastThread::StreamLoop() {
  // Zeroes the window so that the first chunk is scanned against zeros, not against a previous
  // connection's bytes.
  FBuffer.fill(0);
  std::size_t lastCount = 0;
  // A monotonic clock: a wall-clock tick that restarts at midnight would hide
  // a stall that spans it.
  auto lastChange = std::chrono::steady_clock::now();
  // Each round waits up to a second for readability; a timeout or poll failure leaves the loop and
  // logs that the socket could not be read.
  while (FSocket.CanRead(kStreamWaitMs)) {
    const std::size_t waiting = FSocket.BytesWaiting();
    // Stall tracking: if, say, 3000 bytes wait round after round and never change for more than 5
    // s, the loop returns.
    if (waiting == lastCount) {
      if (std::chrono::steady_clock::now() - lastChange > kStallLimit) return;
    } else {
      lastCount = waiting;
      lastChange = std::chrono::steady_clock::now();
    }
    // Only a full window is read. A smaller amount waits, with a one-second sleep, until more
    // arrives or the stall limit hits.
    if (FSocket.BytesWaiting() >= static_cast<std::size_t>(iReceiveWindowSize)) {
      FInputStream.resize(iReceiveWindowSize);
      const long received = FSocket.Receive(FInputStream.data(), iReceiveWindowSize);
      // A short read ends the stream, since the scanner expects exactly one window per call.
      if (received != iReceiveWindowSize) {
        ServerAction("Expected " + std::to_string(iReceiveWindowSize) + " bytes, but received " +
                     std::to_string(received) + "?");
        return;
      }
      if (FSocket.LastError() != 0) return;
      CheckInputData();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStreamWaitMs));
    }
    if (FSocket.LastError() != 0) return;
  }
  ServerAction("Unable to read from socket...");
}

// ---- The request dispatch -----------------------------------------------

std::int32_t TIceCastThread::ProcessHTTP(const std::string& method, const std::string& uri) {
  // Method names are compared case-sensitively. Anything other than GET, POST or SOURCE gets 501
  // with only a Content-type header and the page lines joined by newlines.
  if (method == "GET" || method == "POST") return ProcessWebUI(method, uri);
  if (method == "SOURCE") return SourceHandshake();
  FHeaders.clear();
  FHeaders.emplace_back("Content-type: text/html; charset=UTF-8");
  for (const char* line : kNotImplementedPage) {
    FOutputStream += line;
    FOutputStream += '\n';
  }
  return 501;
}

std::int32_t TIceCastThread::ProcessWebUI(const std::string& /*method*/, const std::string& uri) {
  // Drops the query string, so "/api/now?x=1" is handled as "/api/now".
  const std::string path = uri.substr(0, uri.find('?'));
  FHeaders.clear();
  // Any path that begins with "/api" goes to the dynamic handler, with the path cut to 255
  // characters; everything else goes to the static assets.
  if (StartsWith(path, "/api")) {
    TDynamicWebAssetHandler handler(path.substr(0, 255), FFragmentDirectory);
    return handler.Process(FOutputStream, FHeaders);
  }
  TStaticWebAssetHandler handler(path);
  return handler.Process(FOutputStream, FHeaders);
}

std::int32_t TIceCastThread::SourceHandshake() {
  static constexpr std::string_view kIcePrefix = "ice-";
  static constexpr std::string_view kSourceNames[] = {"url", "name", "genre", "audio-info", "description"};
  static constexpr std::string_view kBasicPrefix = "Authorization: Basic ";
  static constexpr std::size_t kSkippedCharacters = 7;

  FIsSource = false;
  // Every line starting with a lowercase "ice-" loses that prefix in place, so the lines stay
  // shortened in FHeaders; for example "ice-name: Mix" becomes "name: Mix". Any line that then
  // starts with one of the five names, in any case, marks the connection as a source.
  for (std::string& line : FHeaders) {
    if (!StartsWith(line, kIcePrefix)) continue;
    line.erase(0, kIcePrefix.size());
    for (const std::string_view name : kSourceNames) {
      if (StartsWithIgnoringCase(line, name)) FIsSource = true;
    }
  }
  // Without such a header the source is refused with 510 before the credentials are looked at.
  if (!FIsSource) {
    Log("Stream source was connected, but unable to identify as Traktor. <<< DISCONNECT >>>");
    return 510;
  }

  // Without any credential line the source is refused like one with empty credentials.
  std::int32_t status = 401;
  bool anyCredentials = false;
  bool valid = false;
  // Every line with the case-sensitive Basic prefix is checked in order, and each one overwrites
  // status, so the last credential line decides the result.
  for (const std::string& line : FHeaders) {
    if (!StartsWith(line, kBasicPrefix)) continue;
    anyCredentials = true;
    const std::string decoded = DecodeBase64Text(std::string_view(line).substr(kBasicPrefix.size()));
    // The first seven decoded characters are dropped before the split. A decoded text of seven
    // characters or fewer leaves nothing, so no colon is found.
    const std::string credentials = decoded.size() > kSkippedCharacters ? decoded.substr(kSkippedCharacters) : "";
    // Splits at the first colon only, so "u:p:q" gives user "u" and password "p:q".
    if (const std::size_t colon = credentials.find(':'); colon != std::string::npos) {
      FUserName = credentials.substr(0, colon);
      FPassword = credentials.substr(colon + 1);
      valid = FConfig.IsValidUser(FUserName, FPassword);
    }
    if (valid) {
      FUser = FConfig.GetUser(FUserName, FPassword);
      SetUpBroadcasters();
      Log("Stream source has connected, handler thread resource has been reserved...");
      FConnectedSource = true;
      status = 200;
    } else {
      // The rejection names the user only when both user and password are non-empty.
      if (!FUserName.empty() && !FPassword.empty()) {
        Log("Stream source was connected, but authentication credentials (username=\"" + FUserName +
            "\") were not valid. Dropping connection.");
      } else {
        Log("Stream source was connected, but authentication credentials were not defined. Dropping "
            "connection.");
      }
      status = 401;
    }
  }
  if (!anyCredentials) {
    Log("Stream source was connected, but authentication credentials were not defined. Dropping connection.");
  }
  return status;
}

void TIceCastThread::SetUpBroadcasters() {
  try {
    // A second accepted credential line rebuilds every slot, so no broadcaster
    // of an earlier user stays behind.
    for (auto& slot : FBroadcasters) slot.reset();
    // A user pointer that is still null leaves every slot empty.
    if (FUser == nullptr) return;
    // The sink captures this. The destructor empties the slots before its members go, so no
    // broadcaster outlives the object it logs through.
    const TLogMethod logSink = [this](const std::string& message) { Log(message); };
    const auto& entries = FUser->Broadcasters();
    // Slot j holds entry j. Only the "logfile" and "morvela" types fill their slot; every other
    // type leaves it empty and only logs.
    for (std::size_t j = 0; j < entries.size() && j < iBroadcasterSlotCount; ++j) {
      const TBroadcasterConfig& settings = *entries[j].second;
      const std::string& type = settings.BroadcasterType();
      if (type == "logfile") {
        Log("Initializing broadcaster. N.B.: Broadcasters of type \"logfile\" are experimental at this point.");
        FBroadcasters[j] = CreateBroadcaster(settings, logSink);
      } else if (type == "morvela") {
        Log("Initializing broadcaster. N.B.: Broadcasters of type \"morvela\" are strange at this point :)");
        FBroadcasters[j] = CreateBroadcaster(settings, logSink);
      } else if (type == "twitter" || type == "lastfm") {
        Log("Unable to initialize broadcaster. Broadcasters of type \"" + type + "\" are not functional at this point.");
      } else if (type == "rest-api") {
        Log("Unable to initialize broadcaster. Broadcasters of type \"" + type + "\" are incomplete at this point.");
      } else {
        Log("Unable to initialize broadcaster. Unknown type \"" + type + "\" encountered?");
      }
    }
    // Entries beyond the slot count are reported once, with how many were skipped.
    if (entries.size() > iBroadcasterSlotCount) {
      Log("Unable to initialize broadcaster. Only the first " + std::to_string(iBroadcasterSlotCount) +
          " broadcasters of a user are used; " + std::to_string(entries.size() - iBroadcasterSlotCount) +
          " further entries were skipped.");
    }
  } catch (const std::exception& failure) {
    // The failure is logged with its class name and rethrown. Execute's catch then ends the
    // connection without a reply.
    Log(ExceptionClassName(failure) + " raised: \"" + failure.what() + "\".");
    throw;
  }
}

// ---- The stream scanner -------------------------------------------------

void TIceCastThread::CheckInputData() {
  constexpr std::size_t half = iReceiveWindowSize;
  // The current chunk goes into the second half of the window. A shorter chunk is padded with
  // zeros, so no stale bytes from an older chunk remain.
  const std::size_t count = std::min(FInputStream.size(), half);
  std::memcpy(FBuffer.data() + half, FInputStream.data(), count);
  std::memset(FBuffer.data() + half + count, 0, half - count);

  // Positions past the window's end read as zero.
  const auto byteAt = [this](std::size_t position) -> std::uint8_t {
    // Lengths near the end can point past the window; those bytes read as zero, so such a text is
    // padded with NULs.
    return position < FBuffer.size() ? FBuffer[position] : 0;
  };
  const auto lengthAt = [&byteAt](std::size_t position) -> std::uint32_t {
    // A little-endian 32-bit length: the bytes 0D 00 00 00 give 13.
    return static_cast<std::uint32_t>(byteAt(position)) | static_cast<std::uint32_t>(byteAt(position + 1)) << 8 |
           static_cast<std::uint32_t>(byteAt(position + 2)) << 16 |
           static_cast<std::uint32_t>(byteAt(position + 3)) << 24;
  };
  const auto textAt = [&byteAt](std::size_t position, std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t k = 0; k < length; ++k) text[k] = static_cast<char>(byteAt(position + k));
    return text;
  };

  // Matches are only looked for starting in the first half, the previous chunk, so a comment that
  // crosses into the current chunk is still read whole. Each start position is scanned exactly
  // once, after the shift at the end moves the current chunk into the first half.
  for (std::size_t i = 0; i < half; ++i) {
    if (std::memcmp(FBuffer.data() + i, aSearchForMatch.data(), aSearchForMatch.size()) != 0) continue;
    // The layout is read relative to the match at i. For example, with i = 10 and artist length
    // 10: artist length at 50, artist text at 54 to 63, title length at 64, title text from 68.
    const std::uint32_t artistLength = lengthAt(i + 40);
    if (artistLength >= kMaxCommentLength) continue;
    const std::string artist = textAt(i + 44, artistLength);
    const std::uint32_t titleLength = lengthAt(i + 44 + artistLength);
    // A title length that is too large gives an empty title, which fails the TITLE= check, so no
    // event is raised.
    const std::string title = titleLength >= kMaxCommentLength ? "" : textAt(i + 48 + artistLength, titleLength);
    // Both texts must carry their tag; the 7-character "ARTIST=" and the 6-character "TITLE=" are
    // cut off before the event.
    if (StartsWith(artist, "ARTIST=") && StartsWith(title, "TITLE=")) FoundMetadata(artist.substr(7), title.substr(6));
  }
  std::memcpy(FBuffer.data(), FBuffer.data() + half, half);
}

void TIceCastThread::FoundMetadata(const std::string& artist, const std::string& title) {
  const std::string trimmedArtist = Trim(artist);
  const std::string trimmedTitle = Trim(title);
  // A pair equal to the previous one, after trimming, is ignored. An empty pair that differs is
  // still logged and remembered, but it is not written to the file.
  if (trimmedArtist == FLastArtist && trimmedTitle == FLastTitle) return;
  FLastArtist = trimmedArtist;
  FLastTitle = trimmedTitle;
  Log("Received metadata, ARTIST=\"" + trimmedArtist + "\", TRACK=\"" + trimmedTitle + "\"...");
  if (!trimmedArtist.empty() || !trimmedTitle.empty()) {
    WriteFileAtomically(FragmentPath("debug_tracks.json"), TrackLine(trimmedArtist, trimmedTitle) + "\n");
  }
  // Every filled slot gets the trimmed pair; empty slots are skipped.
  for (const auto& slot : FBroadcasters) {
    if (slot) slot->Broadcast(trimmedArtist, trimmedTitle);
  }
}
