// The layer under every broadcaster that talks HTTP: the proxy settings. No
// setting feeds them yet, so they keep their defaults for the lifetime.
#pragma once

#include <cstdint>
#include <string>

#include "metadata_broadcasters/metadata_broadcaster.h"

class TMetadataBroadcasterWWW : public TMetadataBroadcaster {
 public:
  TMetadataBroadcasterWWW(TConstructionKey key, const TBroadcasterConfig& settings, TLogMethod logSink);

  const std::string& ProxyUser() const { return FProxyUser; }
  const std::string& ProxyPassword() const { return FProxyPassword; }
  const std::string& ProxyHost() const { return FProxyHost; }
  std::int32_t ProxyPort() const { return FProxyPort; }
  bool UseProxy() const { return FUseProxy; }

 protected:
  // Sets the proxy defaults.
  void ConstructionSteps() override;

  std::string FProxyUser;
  std::string FProxyPassword;
  std::string FProxyHost;
  std::int32_t FProxyPort = 0;
  bool FUseProxy = false;
};
