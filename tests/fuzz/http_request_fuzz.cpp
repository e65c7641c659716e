// Fuzz target: any bytes as what a client sends on a connection. The request
// reader, ProcessHTTP (web handlers and source handshake) and the framing of
// the reply run as on a real connection, without a socket; nothing may crash,
// and a reply always begins with a status line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_service_setup.h"
#include "icecast_listener/http_request_reader.h"
#include "icecast_listener/http_response.h"
#include "icecast_listener/icecast_listener_thread.h"

namespace {

const TTamselConfig* gConfig = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  gConfig = &fuzz_setup::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  THttpStringSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  THttpRequestRead read = ReadHttpRequest(source);
  if (read.outcome != THttpRequestRead::TOutcome::Complete) return 0;

  THttpRequest& request = read.request;
  const THttpRequestFacts facts{request.method, !request.protocol.empty(), request.ifNoneMatch};
  TIceCastThread connection(TTcpSocket(), fuzz_setup::DiscardLine, *gConfig);
  connection.Headers() = std::move(request.headers);
  connection.InputStream() = std::move(request.body);
  std::int32_t status = 0;
  try {
    status = connection.ProcessHTTP(request.method, request.uri);
  } catch (const std::exception&) {
    return 0;  // the connection would end without a reply
  }
  if (status == 200 && connection.IsConnectedSource()) return 0;
  const std::string reply =
      FrameResponse(status, connection.Headers(), connection.OutputStream(), facts, RFC822DateTime());
  if (reply.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  return 0;
}
