/*
 * Logs in as a source and reads the service's answer head, waiting up to ten seconds; FSource is
 * declared before FHead, so it is connected before the read.
 */
#include "hardening/two_tracks_source.h"

#include <chrono>

#include "hardening/service_configuration.h"
#include "support/ogg_mix.h"

TwoTracksSource::TwoTracksSource(int port, const std::string& login, const std::string& password)
    : FSource(port, SourceOf(login, password)), FHead(FSource.ReadResponseHead(std::chrono::seconds(10))) {
  // Built once and shared by every instance; it is sent only after a 200 answer.
  static const std::string mix = MakeOggMix({{"Artist 1", "Title 1", 0.5}, {"Artist 2", "Title 2", 0.5}});
  if (Accepted()) FSource.Send(mix);
}

bool TwoTracksSource::Accepted() const { return FHead == "HTTP/1.0 200 OK\r\n\r\n"; }
