// The GET behind the version check, on libcurl's easy interface.
#include "http_client.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace {

// Lets the unique_ptr call curl_easy_cleanup on every return path after curl_easy_init succeeded,
// including a failed setopt or transfer.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct BodySink {
  std::string body;
  std::size_t limit = 0;
};

// Returning less than was offered makes libcurl abort the transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const std::size_t bytes = size * count;
  // Written as a subtraction so that size plus body length cannot overflow; it never underflows,
  // because only chunks that fit are appended. With limit 1048576 and 1048000 bytes held, a chunk
  // of 1000 finds 576 left, returns 0, libcurl aborts, and the caller returns nullopt rather than
  // a cut-off body.
  if (bytes > sink->limit - sink->body.size()) return 0;
  sink->body.append(data, bytes);
  return bytes;
}

}  // namespace

std::optional<std::string> HttpGetDocument(const std::string& url, const std::string& userAgent,
                                           const THttpTimeouts& timeouts, std::size_t maxBodyBytes) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* curl = handle.get();
  // The sink lives on this stack frame for the whole transfer, which is as long as
  // CURLOPT_WRITEDATA must point at it.
  BodySink sink{{}, maxBodyBytes};
  // Signals would disturb other threads; without them the resolver still times out.
  const bool configured =
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())) ==
          CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count())) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  // The && chain stops at the first option libcurl refuses, so perform never runs half configured;
  // the HTTP status is not looked at.
  if (!configured || curl_easy_perform(curl) != CURLE_OK) return std::nullopt;
  return std::move(sink.body);
}
