// A plain HTTP/1.0 GET over libcurl, for the version check at start. Any
// completed exchange counts, whatever its status; there is no proxy, no
// redirect and no protocol but HTTP. curl_global_init must have run before.
#pragma once

#include <chrono>
#include <optional>
#include <string>

struct THttpTimeouts {
  std::chrono::milliseconds connect{3000};
  // The whole exchange, name lookup and connection included.
  std::chrono::milliseconds total{10000};
};

// The response body, or nullopt when the exchange failed or the body would
// exceed maxBodyBytes.
std::optional<std::string> HttpGetDocument(const std::string& url, const std::string& userAgent,
                                           const THttpTimeouts& timeouts = {},
                                           std::size_t maxBodyBytes = 1 << 20);
