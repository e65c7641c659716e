// The Morvela placeholder: one log line per track, nothing sent anywhere.
// Values go into the line unchanged; the metadata event has trimmed them.
#include "metadata_broadcasters/metadata_broadcaster_morvela.h"

#include <utility>

std::unique_ptr<TMetadataBroadcasterMorvela> TMetadataBroadcasterMorvela::Create(
    const TBroadcasterConfig& settings, TLogMethod logSink) {
  return Make<TMetadataBroadcasterMorvela>(settings, std::move(logSink));
}

TMetadataBroadcasterMorvela::TMetadataBroadcasterMorvela(TConstructionKey key, const TBroadcasterConfig& settings,
                                                         TLogMethod logSink)
    : TMetadataBroadcasterWWW(key, settings, std::move(logSink)) {}

void TMetadataBroadcasterMorvela::ConfigChanged() { FActive = true; }

void TMetadataBroadcasterMorvela::Broadcast(const std::string& artist, const std::string& track) {
  if (!FActive) return;
  std::string line(sBroadcasterObjectName);
  line += ".Broadcast - Artist=\"";
  line += artist;
  line += "\", Track=\"";
  line += track;
  line += "\"";
  Log(line);
}
