// Fuzz target: any bytes as the stream of a source that the handshake has
// accepted, cut into 1024-byte chunks for the scanner; the metadata event, the
// fragment file and the broadcasters run on whatever it finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz_service_setup.h"
#include "icecast_listener/icecast_listener_thread.h"

namespace {

const TTamselConfig* gConfig = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  gConfig = &fuzz_setup::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TIceCastThread connection(TTcpSocket(), fuzz_setup::DiscardLine, *gConfig);
  connection.Headers() = {"ice-name: Live", fuzz_setup::kAuthorization};
  if (connection.ProcessHTTP("SOURCE", "/live") != 200 || !connection.IsConnectedSource()) std::abort();
  // The playlist would otherwise grow with every input and slow each one down.
  WriteFileAtomically("playlist.txt", "");

  const char* bytes = reinterpret_cast<const char*>(data);
  for (std::size_t at = 0; at < size; at += iReceiveWindowSize) {
    std::string& chunk = connection.InputStream();
    chunk.assign(bytes + at, std::min<std::size_t>(iReceiveWindowSize, size - at));
    chunk.resize(iReceiveWindowSize, '\0');
    try {
      connection.CheckInputData();
    } catch (const std::exception&) {
      return 0;  // the connection would end here
    }
  }
  return 0;
}
