// Fuzz target: any version document body, and any command line made of its
// lines, gives a notice or a start request without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brevane.h"
#include "metadata_commons.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sSoftwareName.empty()) BuildVersionStrings();
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : TBrevane::VersionNotice(body)) {
    if (line.size() > body.size() + 80) __builtin_trap();
  }
  (void)TBrevane::ParseCommandLine(SplitLines(body));
  return 0;
}
