// Console capture over GoogleTest's standard-output capture.
#include "support/console_capture.h"

#include <gtest/gtest.h>

#include "metadata_commons.h"

namespace {

// In the pattern, 'd' matches any digit and every other character must match exactly. The pattern
// is 22 characters long.
constexpr std::string_view kStampPattern = "[dddd-dd-dd dd:dd:dd] ";

bool HasTimeStamp(const std::string& line) {
  // Lines shorter than the pattern are rejected first, so the loop below never indexes past the
  // end of the line.
  if (line.size() < kStampPattern.size()) return false;
  for (std::size_t at = 0; at < kStampPattern.size(); ++at) {
    const char expected = kStampPattern[at];
    const bool ok = expected == 'd' ? line[at] >= '0' && line[at] <= '9' : line[at] == expected;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> CaptureConsoleLines(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  try {
    body();
  } catch (...) {
    // The capture is ended before the exception is rethrown, so standard output is not left
    // redirected.
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::vector<std::string> lines;
  for (std::string& line : SplitLines(testing::internal::GetCapturedStdout())) {
    if (HasTimeStamp(line)) {
      lines.push_back(line.substr(kStampPattern.size()));
    } else {
      ADD_FAILURE() << "console line without a time stamp: " << line;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}
