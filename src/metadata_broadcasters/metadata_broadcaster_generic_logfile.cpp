// The log-file broadcaster: settings, the line template and the rewrite of
// the output file. Writers of one file inside the process take turns, and a
// rewrite replaces the file in one rename, so no line is lost to a race and
// no playlist is left cut short by a crash.
#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Every occurrence of the pattern, its ASCII letters matched in any case,
// scanning left to right and never again over the text just put in.
std::string ReplaceAllIgnoringCase(std::string_view text, std::string_view pattern,
                                   std::string_view replacement) {
  const std::string foldedText = LowerAscii(text);
  const std::string foldedPattern = LowerAscii(pattern);
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = foldedText.find(foldedPattern); at != std::string::npos;
       at = foldedText.find(foldedPattern, from)) {
    result.append(text.substr(from, at - from));
    result.append(replacement);
    from = at + pattern.size();
  }
  result.append(text.substr(from));
  return result;
}

// One file reached through different spellings (relative, "..", a link)
// must get one lock, so the key is the resolved absolute path when it can
// be had.
std::string WriterKey(const std::string& fileName) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
  if (error) return fileName;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal().string();
  return resolved.string();
}

// The lock of one output file. Entries are never removed: there is one per
// file that the configuration names, and a lock must outlive its users.
std::mutex& WriterLockFor(const std::string& fileName) {
  static std::mutex csWriterRegistry;
  static std::unordered_map<std::string, std::mutex> writers;
  const std::string key = WriterKey(fileName);
  const std::lock_guard<std::mutex> registry(csWriterRegistry);
  return writers[key];
}

}  // namespace

std::unique_ptr<TMetadataBroadcasterGenericLogfile> TMetadataBroadcasterGenericLogfile::Create(
    const TBroadcasterConfig& settings, TLogMethod logSink) {
  return Make<TMetadataBroadcasterGenericLogfile>(settings, std::move(logSink));
}

TMetadataBroadcasterGenericLogfile::TMetadataBroadcasterGenericLogfile(TConstructionKey key,
                                                                       const TBroadcasterConfig& settings,
                                                                       TLogMethod logSink)
    : TMetadataBroadcaster(key, settings, std::move(logSink)) {}

void TMetadataBroadcasterGenericLogfile::ConstructionSteps() {
  TMetadataBroadcaster::ConstructionSteps();
  FActive = true;
  FMessage = FBroadcasterConfig.GetValue("message");
  if (FMessage.empty()) FMessage = sDefaultMessage;
  FFileName = FBroadcasterConfig.GetValue("filename");
  if (FFileName.empty()) FActive = false;
  if (!FActive) return;

  switch (StrToInt32(FBroadcasterConfig.GetValue("logtype")).value_or(0)) {
    case 1: FLogType = gltNowPlaying; break;
    case 2: FLogType = gltPlaylistNormal; break;
    case 3: FLogType = gltPlaylistReversed; break;
    default: FLogType = gltUnknown; break;
  }
  if (FLogType == gltUnknown) FActive = false;
}

std::string TMetadataBroadcasterGenericLogfile::BuildLine(const std::string& artist,
                                                          const std::string& track) const {
  std::string trimmedArtist = Trim(artist);
  // assign(1, '?') rather than = "?": g++ 12 at -O3 reports a false -Wrestrict
  // for assigning that literal.
  if (trimmedArtist.empty()) trimmedArtist.assign(1, '?');
  std::string trimmedTrack = Trim(track);
  if (trimmedTrack.empty()) trimmedTrack.assign(1, '?');

  // The order matters: text that one replacement puts in is seen by the
  // later ones only.
  std::string line = ReplaceAllIgnoringCase(FMessage, "%TIMESTAMP", FormattedDateTime());
  line = ReplaceAllIgnoringCase(line, "%ARTIST", trimmedArtist);
  line = ReplaceAllIgnoringCase(line, "%TRACK", trimmedTrack);
  line = ReplaceAllIgnoringCase(line, "\\n", "\r\n");
  return line;
}

void TMetadataBroadcasterGenericLogfile::Broadcast(const std::string& artist, const std::string& track) {
  if (!FActive || FLogType == gltUnknown) return;
  try {
    // Held over the whole read and rewrite, so a second connection's track
    // cannot slip in between and be overwritten.
    const std::lock_guard<std::mutex> writer(WriterLockFor(FFileName));
    std::vector<std::string> newLines;
    std::vector<std::string> oldLines;
    if ((FLogType == gltPlaylistNormal || FLogType == gltPlaylistReversed) && FileExists(FFileName)) {
      std::vector<std::string> lines = SplitLines(ReadWholeFile(FFileName));
      (FLogType == gltPlaylistNormal ? newLines : oldLines) = std::move(lines);
    }
    newLines.push_back(BuildLine(artist, track));
    if (FLogType == gltPlaylistReversed) {
      newLines.insert(newLines.end(), std::make_move_iterator(oldLines.begin()),
                      std::make_move_iterator(oldLines.end()));
    }
    WriteFileAtomically(FFileName, JoinLines(newLines));
  } catch (const std::exception& failure) {
    Log(std::string(sBroadcasterObjectName) + ".Broadcast - Raised exception " + ExceptionClassName(failure) +
        ": \"" + failure.what() + "\"");
  } catch (...) {
    Log(std::string(sBroadcasterObjectName) + ".Broadcast - Raised exception unknown: \"\"");
  }
}
