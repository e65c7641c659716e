// The log-file broadcaster: keeps a text file holding the current track, a
// playlist or a newest-first playlist, each line built from a template. The
// file is its only state; it is rewritten whole on every track.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "metadata_broadcasters/metadata_broadcaster.h"

// What the output file holds.
enum genericLogType {
  gltUnknown = 0,           // nothing: the broadcaster is inactive
  gltNowPlaying = 1,        // the latest track's line only
  gltPlaylistNormal = 2,    // every track's line, oldest first
  gltPlaylistReversed = 3,  // every track's line, newest first
};

class TMetadataBroadcasterGenericLogfile : public TMetadataBroadcaster {
 public:
  static constexpr std::string_view sBroadcasterObjectName = "TMetadataBroadcasterGenericLogfile";
  static constexpr std::string_view sDefaultMessage = "[%TIMESTAMP] %ARTIST - %TRACK";

  // The only way to build one; it logs nothing, whatever the settings hold.
  static std::unique_ptr<TMetadataBroadcasterGenericLogfile> Create(const TBroadcasterConfig& settings,
                                                                    TLogMethod logSink);

  TMetadataBroadcasterGenericLogfile(TConstructionKey key, const TBroadcasterConfig& settings,
                                     TLogMethod logSink);

  // Adds the track's line to the file as its kind says. A file error is
  // logged, never passed on; the next track tries again.
  void Broadcast(const std::string& artist, const std::string& track) override;

  const std::string& Message() const { return FMessage; }
  const std::string& FileName() const { return FFileName; }
  genericLogType LogType() const { return FLogType; }

 protected:
  // Reads "message", "filename" and "logtype" once and decides FActive.
  void ConstructionSteps() override;

 private:
  // The template filled in with the time stamp, the artist and the track.
  std::string BuildLine(const std::string& artist, const std::string& track) const;

  std::string FMessage;
  std::string FFileName;
  genericLogType FLogType = gltUnknown;
};
