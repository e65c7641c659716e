// Test helper: the forms of the service's line-list files, checked without
// regular expressions (byte by byte) so the checks stay plain under sanitizers.
#include "hardening/line_file_check.h"

#include <cctype>

#include "support/json_check.h"

namespace {

// Empty text is false, so a missing port or track number fails the forms below.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// An empty text gives an empty list, not nullopt; each loop pass takes one LF-ended line off the
// front.
std::optional<std::vector<std::string>> WholeLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return std::nullopt;
    lines.emplace_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsTimeStamped(std::string_view line) {
  // [2026-01-02 03:04:05]
  constexpr std::string_view kForm = "[dddd-dd-dd dd:dd:dd] ";
  if (line.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    // In the form, 'd' asks for any digit and every other character must match exactly; the form
    // is 22 characters, which is why callers skip 22.
    if (kForm[i] == 'd' ? !digit : line[i] != kForm[i]) return false;
  }
  return true;
}

bool IsLogFileLine(std::string_view line) {
  if (!IsTimeStamped(line)) return false;
  const std::string_view text = line.substr(22);
  if (text == "Log file created.") return true;
  constexpr std::string_view kPeer = "(127.0.0.1,";
  if (!StartsWith(text, kPeer)) return false;
  const std::size_t close = text.find(") ");
  return close != std::string_view::npos && AllDigits(text.substr(kPeer.size(), close - kPeer.size())) &&
         close + 2 < text.size();
}

bool IsTrackFragment(std::string_view text) {
  const auto lines = WholeLines(text);
  if (!lines || lines->size() != 1) return false;
  const std::string& line = lines->front();
  // The line is wrapped in braces to make it an object: "\"track\": {}" is checked as {"track":
  // {}}.
  return StartsWith(line, "\"track\": {") && IsValidJson("{" + line + "}");
}

bool IsPlaylistLine(std::string_view line) {
  if (!IsTimeStamped(line)) return false;
  std::string_view text = line.substr(22);
  constexpr std::string_view kArtist = "Artist ";
  constexpr std::string_view kTitle = " - Title ";
  if (!StartsWith(text, kArtist)) return false;
  text.remove_prefix(kArtist.size());
  const std::size_t between = text.find(kTitle);
  if (between == std::string_view::npos) return false;
  const std::string_view first = text.substr(0, between);
  const std::string_view second = text.substr(between + kTitle.size());
  // The numbers are compared as text: "Artist 12 - Title 12" passes, "Artist 12 - Title 13" does
  // not.
  return AllDigits(first) && first == second;
}
