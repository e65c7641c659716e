// One accepted connection of the listening port, served in a thread of its
// own: it reads one request, lets ProcessHTTP decide about it, and either
// sends one framed reply or, for an accepted Icecast source, reads the stream
// and scans it for the artist and title of each new track.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "icecast_listener/tcp_socket.h"
#include "metadata_broadcasters/metadata_broadcaster.h"
#include "metadata_commons.h"
#include "tamsel.h"

class TIceCastThread {
 public:
  static constexpr std::size_t iBroadcasterSlotCount = 100;

  // Serves the accepted connection in a new detached thread (4 MiB stack)
  // that frees the object when it is done. fragmentDirectory: where the
  // now-playing fragment files lie ("" for the current directory). Throws
  // std::system_error when the thread cannot be made; the connection is then
  // closed.
  static void Start(TTcpSocket socket, TLogMethod onLog, const TTamselConfig& config,
                    const std::string& fragmentDirectory = "");

  // A connection object. The socket may be one that is not open: tests and
  // fuzz targets call the decisions (ProcessHTTP, CheckInputData) directly.
  TIceCastThread(TTcpSocket socket, TLogMethod onLog, const TTamselConfig& config);
  // Closes the connection, frees the broadcasters and, for a connected
  // source, resets the fragment files and logs the departure. Never throws.
  ~TIceCastThread();
  TIceCastThread(const TIceCastThread&) = delete;
  TIceCastThread& operator=(const TIceCastThread&) = delete;

  // The thread body: the one request and its reply, or the source's stream.
  // Every failure ends the connection silently.
  void Execute();

  // The decision about a request that has been read into Headers() and
  // InputStream(): its status, the reply's body in OutputStream() and, for
  // GET and POST, the reply's extra header lines in Headers().
  std::int32_t ProcessHTTP(const std::string& method, const std::string& uri);
  // A GET or POST: hands the path to the web asset handler it belongs to.
  std::int32_t ProcessWebUI(const std::string& method, const std::string& uri);

  // Scans the chunk in InputStream() (iReceiveWindowSize bytes) together with
  // the previous one for the artist and title comments.
  void CheckInputData();
  // A pair found in the stream: logged, written to "debug_tracks.json" and
  // passed to the broadcasters, unless it repeats the previous pair.
  void FoundMetadata(const std::string& artist, const std::string& title);

  // The log sink with "(" + the peer + ") " in front.
  void Log(const std::string& message) const;

  // The directory of "debug_tracks.json" and "debug_stream.json", which the
  // stream writes and the now-playing document reads; "" (the default) for
  // the current directory.
  void SetFragmentDirectory(const std::string& directory);

  std::vector<std::string>& Headers() { return FHeaders; }
  std::string& InputStream() { return FInputStream; }
  const std::string& OutputStream() const { return FOutputStream; }
  const std::string& Remote() const { return FRemote; }
  const std::string& UserName() const { return FUserName; }
  const std::string& Password() const { return FPassword; }
  const TTamselUser* User() const { return FUser; }
  bool IsSource() const { return FIsSource; }
  // Whether the handshake accepted the source's credentials.
  bool IsConnectedSource() const { return FConnectedSource; }
  const TMetadataBroadcaster* Broadcaster(std::size_t slot) const { return FBroadcasters.at(slot).get(); }

 private:
  void Serve();
  void StreamLoop();
  void SendReply(const std::string& bytes);
  std::int32_t SourceHandshake();
  void SetUpBroadcasters();
  std::string FragmentPath(const std::string& name) const;
  void ResetFragmentFiles() const;

  TLogMethod FOnLog;
  const TTamselUser* FUser = nullptr;
  const TTamselConfig& FConfig;
  std::array<std::unique_ptr<TMetadataBroadcaster>, iBroadcasterSlotCount> FBroadcasters;
  std::vector<std::string> FHeaders;
  std::string FInputStream;
  std::string FOutputStream;
  std::string FRemote;
  std::string FUserName;
  std::string FPassword;
  std::string FLastArtist;
  std::string FLastTitle;
  TTcpSocket FSocket;
  bool FIsSource = false;
  bool FConnectedSource = false;
  std::string FFragmentDirectory;
  // The scanner's window: the previous chunk, then the current one.
  std::array<std::uint8_t, 2 * iReceiveWindowSize> FBuffer{};
};
