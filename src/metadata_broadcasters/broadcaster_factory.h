// Makes the broadcaster for a settings record of a kind that the service builds.
#pragma once

#include <memory>

#include "metadata_broadcasters/metadata_broadcaster.h"

// A new broadcaster for the record ("logfile" or "morvela"), or nullptr for a
// type that the service does not build. Failures of construction pass on.
std::unique_ptr<TMetadataBroadcaster> CreateBroadcaster(const TBroadcasterConfig& settings,
                                                        TLogMethod logSink);
