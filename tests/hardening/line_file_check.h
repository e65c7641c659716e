// Test helper: what a whole line-list file of the service looks like after a
// crash or under load: every line complete and of its kind's form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lines of a text made of LF-ended lines; nullopt when the last line has
// no LF (a cut write) or a line holds a CR or a NUL byte.
std::optional<std::vector<std::string>> WholeLines(std::string_view text);

// "[yyyy-mm-dd hh:nn:ss] " at the start of the line, with digits where digits belong.
bool IsTimeStamped(std::string_view line);

// One line of "metadata.log": the creation line, or a time-stamped line of a
// connection ("(127.0.0.1," port ") " and a text).
bool IsLogFileLine(std::string_view line);

// The track line of "debug_tracks.json", or its reset line, as a whole file.
bool IsTrackFragment(std::string_view text);

// A playlist line of the default template for the tracks of the load mixes:
// "[" time "] Artist <n> - Title <n>" with one number n in both places.
bool IsPlaylistLine(std::string_view line);
