// Broadcaster factory: the one place that maps a settings record's type to
// the class that the service builds for it.
#include "metadata_broadcasters/broadcaster_factory.h"

#include <utility>

#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"
#include "metadata_broadcasters/metadata_broadcaster_morvela.h"

std::unique_ptr<TMetadataBroadcaster> CreateBroadcaster(const TBroadcasterConfig& settings, TLogMethod logSink) {
  const std::string& type = settings.BroadcasterType();
  if (type == "logfile") return TMetadataBroadcasterGenericLogfile::Create(settings, std::move(logSink));
  if (type == "morvela") return TMetadataBroadcasterMorvela::Create(settings, std::move(logSink));
  return nullptr;
}
