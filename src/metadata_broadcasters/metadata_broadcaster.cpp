// Broadcaster base class: construction order, the log sink and the empty
// virtual operations that the concrete broadcasters override.
#include "metadata_broadcasters/metadata_broadcaster.h"

TMetadataBroadcaster::TMetadataBroadcaster(TConstructionKey /*key*/, const TBroadcasterConfig& settings,
                                           TLogMethod logSink)
    : FLogMethod(std::move(logSink)), FID(UniqueID()), FBroadcasterConfig(settings), FActive(false) {}

void TMetadataBroadcaster::Broadcast(const std::string& /*artist*/, const std::string& /*track*/) {}

void TMetadataBroadcaster::ConfigChanged() {}

void TMetadataBroadcaster::ConstructionSteps() {}

void TMetadataBroadcaster::Log(const std::string& text) const {
  if (FLogMethod) FLogMethod(text);
}
