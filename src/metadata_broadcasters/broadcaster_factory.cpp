// Broadcaster factory.
#include "metadata_broadcasters/broadcaster_factory.h"

std::unique_ptr<TMetadataBroadcaster> CreateBroadcaster(const TBroadcasterConfig& /*settings*/,
                                                        TLogMethod /*logSink*/) {
  return nullptr;
}
