// The HTTP broadcasters' layer: its proxy defaults are set after
// ConfigChanged, as the layer's own construction step.
#include "metadata_broadcasters/metadata_broadcaster_www.h"

#include <utility>

TMetadataBroadcasterWWW::TMetadataBroadcasterWWW(TConstructionKey key, const TBroadcasterConfig& settings,
                                                 TLogMethod logSink)
    : TMetadataBroadcaster(key, settings, std::move(logSink)) {}

void TMetadataBroadcasterWWW::ConstructionSteps() {
  TMetadataBroadcaster::ConstructionSteps();
  FUseProxy = false;
  FProxyUser.clear();
  FProxyPassword.clear();
  FProxyHost.clear();
  FProxyPort = 0;
}
