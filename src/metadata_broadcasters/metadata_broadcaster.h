// The base of every broadcaster: the log sink, an id, the settings record of
// the broadcaster's entry (not owned) and the active flag. A broadcaster
// belongs to the connection thread that made it.
#pragma once

#include <string>

#include "metadata_broadcasters/broadcaster_config.h"
#include "metadata_commons.h"

class TMetadataBroadcaster {
 public:
  TMetadataBroadcaster(const TBroadcasterConfig& settings, TLogMethod logSink);
  virtual ~TMetadataBroadcaster() = default;
  TMetadataBroadcaster(const TMetadataBroadcaster&) = delete;
  TMetadataBroadcaster& operator=(const TMetadataBroadcaster&) = delete;

  // Passes one new artist and track on; does nothing in the base.
  virtual void Broadcast(const std::string& artist, const std::string& track);
  // Takes what the class needs from its settings; does nothing in the base.
  virtual void ConfigChanged();

  // Hands the text to the log sink, when there is one.
  void Log(const std::string& text) const;

  const std::string& ID() const { return FID; }
  bool Active() const { return FActive; }
  const TBroadcasterConfig& BroadcasterConfig() const { return FBroadcasterConfig; }

 protected:
  TLogMethod FLogMethod;
  std::string FID;
  const TBroadcasterConfig& FBroadcasterConfig;
  bool FActive = false;
};
