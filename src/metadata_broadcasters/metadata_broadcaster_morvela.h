// The placeholder for a broadcaster to the maker's Morvela service: active
// from its creation, it only logs every track that it receives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "metadata_broadcasters/metadata_broadcaster_www.h"

class TMetadataBroadcasterMorvela : public TMetadataBroadcasterWWW {
 public:
  static constexpr std::string_view sBroadcasterObjectName = "TMetadataBroadcasterMorvela";

  // The only way to build one.
  static std::unique_ptr<TMetadataBroadcasterMorvela> Create(const TBroadcasterConfig& settings,
                                                             TLogMethod logSink);

  TMetadataBroadcasterMorvela(TConstructionKey key, const TBroadcasterConfig& settings, TLogMethod logSink);

  // Logs the artist and the track as they come, when active.
  void Broadcast(const std::string& artist, const std::string& track) override;
  // Activates the placeholder; it reads no setting.
  void ConfigChanged() override;
};
