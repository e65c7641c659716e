// StrDecrypt on arbitrary stored values: never more than 189 bytes, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metadata_commons.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  if (StrDecrypt(value).size() > 189) std::abort();
  return 0;
}
