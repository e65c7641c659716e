// Broadcaster base class.
#include "metadata_broadcasters/metadata_broadcaster.h"

#include <utility>

TMetadataBroadcaster::TMetadataBroadcaster(const TBroadcasterConfig& settings, TLogMethod logSink)
    : FLogMethod(std::move(logSink)), FID(UniqueID()), FBroadcasterConfig(settings) {}

void TMetadataBroadcaster::Broadcast(const std::string& /*artist*/, const std::string& /*track*/) {}

void TMetadataBroadcaster::ConfigChanged() {}

void TMetadataBroadcaster::Log(const std::string& text) const {
  if (FLogMethod) FLogMethod(text);
}
