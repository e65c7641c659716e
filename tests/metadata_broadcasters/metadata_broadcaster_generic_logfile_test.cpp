// The log-file broadcaster on real files in a temporary directory: the line
// template, the three file kinds, invalid settings, file errors and two
// writers sharing one playlist.
#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

// A log sink that keeps what it gets, from any thread.
struct TLogRecorder {
  // Guards lines because the two-writer test calls the sink from two threads at once.
  std::mutex lock;
  std::vector<std::string> lines;
  // The lambda captures this, so the recorder must outlive every broadcaster holding the sink; as
  // a fixture member it lasts the whole test.
  TLogMethod Sink() {
    return [this](const std::string& line) {
      const std::lock_guard<std::mutex> guard(lock);
      lines.push_back(line);
    };
  }
};

// "yyyy-mm-dd hh:nn:ss", digit for digit.
bool IsTimeStamp(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A 'd' position needs a decimal digit; every other position must equal the shape character,
    // so '-', ' ' and ':' are checked too.
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// The names come unsorted; callers compare only against an empty or one-element list, where order
// cannot matter.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class GenericLogfile : public ::testing::Test {
 protected:
  // Every broadcaster made here logs into the fixture's recorder.
  std::unique_ptr<TMetadataBroadcasterGenericLogfile> Make(const TBroadcasterConfig& settings) {
    return TMetadataBroadcasterGenericLogfile::Create(settings, log.Sink());
  }
  // Builds the three values in the order a parsed logfile entry has them, with the file inside the
  // temporary directory. Callers keep the result in a named variable, because the broadcaster
  // refers to the record rather than copying it (the base-class tests compare its address).
  TBroadcasterConfig Settings(const std::string& logtype, const std::string& message = "",
                              const std::string& name = "out.txt") const {
    return TBroadcasterConfig("logfile", {{"filename", dir.File(name)}, {"message", message}, {"logtype", logtype}});
  }

  TempDir dir;
  TLogRecorder log;
};

}  // namespace

TEST_F(GenericLogfile, DefaultTemplateWritesTimeStampArtistAndTrack) {
  const TBroadcasterConfig settings = Settings("1");
  const auto broadcaster = Make(settings);
  // An empty message falls back to this template.
  EXPECT_EQ(broadcaster->Message(), "[%TIMESTAMP] %ARTIST - %TRACK");
  // Reading the clock before and after brackets the stamp. The fixed-width, zero-padded format
  // sorts as text in time order, so the string comparisons below are time comparisons.
  const std::string before = FormattedDateTime();
  broadcaster->Broadcast("A", "B");
  const std::string after = FormattedDateTime();

  const std::string content = dir.Read("out.txt");
  const std::string suffix = "] A - B\n";
  // One '[', a 19-character stamp, then the rest: for "] A - B\n" that is 1 + 19 + 8 = 28 bytes,
  // and substr(20) starts right after the stamp.
  ASSERT_EQ(content.size(), 1 + 19 + suffix.size()) << content;
  EXPECT_EQ(content.front(), '[');
  EXPECT_EQ(content.substr(20), suffix);
  const std::string stamp = content.substr(1, 19);
  EXPECT_TRUE(IsTimeStamp(stamp)) << stamp;
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(GenericLogfile, TemplateReplacesPlaceholdersInAnyCaseInTheirOrder) {
  struct TCase {
    std::string name, message, artist, track, file;
  };
  // The rows show the order of work. %TIMESTAMP is replaced first, then %ARTIST, then %TRACK, so
  // only a placeholder replaced later is found inside inserted text. Values are trimmed, and a
  // blank value becomes "?". A literal backslash-n, even one coming from a value, becomes CR LF
  // after substitution. In "%%ARTISTTRACK", inserting "A" leaves "%ATRACK", which holds no
  // placeholder. "\x01" "B " is split so the escape cannot swallow the B as a hex digit.
  const std::vector<TCase> cases = {
      {"mixed case", "%artist / %Track / %ARTIST", "A", "B", "A / B / A\n"},
      {"backslash n is CR LF", "%ARTIST\\n%TRACK", "A", "B", "A\r\nB\n"},
      {"upper-case backslash N", "%ARTIST\\N%TRACK", "A", "B", "A\r\nB\n"},
      {"no placeholders", "fixed line", "A", "B", "fixed line\n"},
      {"other percent words stay", "%ALBUM %artist 100%", "A", "B", "%ALBUM A 100%\n"},
      {"blank values become ?", "%ARTIST - %TRACK", " \t ", "", "? - ?\n"},
      {"values are trimmed", "[%ARTIST|%TRACK]", " \tA b\r\n", "\x01" "B ", "[A b|B]\n"},
      {"%TRACK inside the artist gets the track", "%ARTIST", "x%TRACKy", "B", "xBy\n"},
      {"%TIMESTAMP inside the artist stays", "%ARTIST", "%TIMESTAMP", "B", "%TIMESTAMP\n"},
      {"%ARTIST inside the track stays", "%TRACK", "A", "%Artist", "%Artist\n"},
      {"inserted text is not rescanned", "%ARTIST", "%ARTIST%artist", "B", "%ARTIST%artist\n"},
      {"backslash n inside a value breaks the line", "%ARTIST", "x\\ny", "B", "x\r\ny\n"},
      {"a half-inserted placeholder does not join", "%%ARTISTTRACK", "A", "B", "%ATRACK\n"},
      {"bytes pass unchanged", "%ARTIST", "Bj\xc3\xb6rk \xff", "B", "Bj\xc3\xb6rk \xff\n"},
  };
  // Each case gets a fresh now-playing broadcaster, which overwrites the file, so each read sees
  // only that case's line.
  for (const auto& c : cases) {
    const TBroadcasterConfig settings = Settings("1", c.message);
    Make(settings)->Broadcast(c.artist, c.track);
    EXPECT_EQ(dir.Read("out.txt"), c.file) << c.name;
  }
  EXPECT_TRUE(log.lines.empty());
}

// The inner scope destroys the broadcaster before the read, so the check covers what stays on disk
// afterwards: the second broadcast replaced the first line.
TEST_F(GenericLogfile, NowPlayingHoldsOnlyTheLatestLineAfterTheBroadcasterIsGone) {
  const TBroadcasterConfig settings = Settings("1", "%ARTIST - %TRACK");
  {
    const auto broadcaster = Make(settings);
    broadcaster->Broadcast("A1", "T1");
    broadcaster->Broadcast("A2", "T2");
  }
  EXPECT_EQ(dir.Read("out.txt"), "A2 - T2\n");
}

TEST_F(GenericLogfile, PlaylistAddsEachLineAtTheEnd) {
  const TBroadcasterConfig settings = Settings("2", "%TRACK");
  const auto broadcaster = Make(settings);
  broadcaster->Broadcast("A", "1");
  EXPECT_EQ(dir.Read("out.txt"), "1\n");
  for (const char* track : {"2", "3", "4"}) broadcaster->Broadcast("A", track);
  EXPECT_EQ(dir.Read("out.txt"), "1\n2\n3\n4\n");
}

TEST_F(GenericLogfile, ReversedPlaylistPutsTheNewestLineFirst) {
  const TBroadcasterConfig settings = Settings("3", "%TRACK");
  const auto broadcaster = Make(settings);
  for (const char* track : {"1", "2", "3"}) broadcaster->Broadcast("A", track);
  EXPECT_EQ(dir.Read("out.txt"), "3\n2\n1\n");
}

TEST_F(GenericLogfile, PlaylistsCarryOldLinesOverWithLFLineEnds) {
  struct TCase {
    std::string logtype, before, after;
  };
  // Carrying lines over rewrites CR LF and a lone CR as LF. In the third row, "\r\n\r\n" gives one
  // empty line and "\rz" splits y from z. An empty file adds only the new line, and a lone "\n"
  // survives as one empty line.
  const std::vector<TCase> cases = {
      {"2", "x\r\ny\r\n", "x\ny\nNEW\n"},
      {"3", "x\r\ny\r\n", "NEW\nx\ny\n"},
      {"2", "x\r\n\r\ny\rz", "x\n\ny\nz\nNEW\n"},
      {"2", "", "NEW\n"},
      {"2", "\n", "\nNEW\n"},
  };
  for (const auto& c : cases) {
    // Seeds the file before each broadcaster, so each row starts from its own old content.
    dir.Write("out.txt", c.before);
    const TBroadcasterConfig settings = Settings(c.logtype, "%TRACK");
    Make(settings)->Broadcast("A", "NEW");
    EXPECT_EQ(dir.Read("out.txt"), c.after) << c.logtype << " from \"" << c.before << "\"";
  }
}

// The new entry keeps CR LF inside and ends with LF. The next broadcast reads the file back as
// lines, so the older entry comes out as two LF lines.
TEST_F(GenericLogfile, MultiLineEntryOfAPlaylistBecomesLFLinesAtTheNextTrack) {
  const TBroadcasterConfig settings = Settings("2", "%ARTIST\\n%TRACK");
  const auto broadcaster = Make(settings);
  broadcaster->Broadcast("A", "B");
  EXPECT_EQ(dir.Read("out.txt"), "A\r\nB\n");
  broadcaster->Broadcast("C", "D");
  EXPECT_EQ(dir.Read("out.txt"), "A\nB\nC\r\nD\n");
}

TEST_F(GenericLogfile, ValidLogTypesSelectTheirKind) {
  // logtype 1, 2 and 3 select now-playing, playlist and reversed playlist.
  const std::vector<std::pair<std::string, genericLogType>> cases = {
      {"1", gltNowPlaying}, {"2", gltPlaylistNormal}, {"3", gltPlaylistReversed}};
  for (const auto& [logtype, kind] : cases) {
    const TBroadcasterConfig settings = Settings(logtype);
    const auto broadcaster = Make(settings);
    EXPECT_TRUE(broadcaster->Active()) << logtype;
    EXPECT_EQ(broadcaster->LogType(), kind) << logtype;
  }
}

TEST_F(GenericLogfile, InvalidSettingsMakeItInactiveWithoutFileOrLogLine) {
  const std::string file = dir.File("out.txt");
  // Rejected in turn: logtype missing, empty, 0, 4, negative, not a number, with trailing text, or
  // beyond 32 bits; then filename missing or empty. Broadcasting on each must create no file and
  // log nothing.
  const std::vector<TBroadcasterConfig> cases = {
      TBroadcasterConfig("logfile", {{"filename", file}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", ""}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "0"}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "4"}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "-1"}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "two"}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "1x"}}),
      TBroadcasterConfig("logfile", {{"filename", file}, {"logtype", "99999999999"}}),
      TBroadcasterConfig("logfile", {{"logtype", "1"}}),
      TBroadcasterConfig("logfile", {{"filename", ""}, {"message", "m"}, {"logtype", "2"}}),
  };
  for (const auto& settings : cases) {
    const auto broadcaster = Make(settings);
    // Streams the logtype so a failure names the row.
    EXPECT_FALSE(broadcaster->Active()) << settings.GetValue("logtype");
    EXPECT_EQ(broadcaster->LogType(), gltUnknown);
    broadcaster->Broadcast("A", "B");
  }
  EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(GenericLogfile, FileErrorsAreLoggedOncePerTrackAndCreateNothing) {
  // Each log line must start with this prefix, hold some message text and end with the closing
  // quote.
  const std::string errorStart = "TMetadataBroadcasterGenericLogfile.Broadcast - Raised exception EFileError: \"";
  // Makes "adirectory" a real directory holding a file, so naming it as the output file targets a
  // directory whose content must stay as it is.
  dir.Write("adirectory/keep.txt", "kept\n");
  // Every kind meets both bad paths. Two broadcasts must give two log lines, so an error neither
  // turns the broadcaster off nor gets logged twice.
  for (const std::string logtype : {"1", "2", "3"}) {
    for (const std::string name : {"missing/out.txt", "adirectory"}) {
      // Cleared for each combination so the count covers only this broadcaster.
      log.lines.clear();
      const TBroadcasterConfig settings = Settings(logtype, "", name);
      const auto broadcaster = Make(settings);
      broadcaster->Broadcast("A", "B");
      broadcaster->Broadcast("C", "D");
      ASSERT_EQ(log.lines.size(), 2u) << logtype << " " << name;
      for (const auto& line : log.lines) {
        EXPECT_EQ(line.substr(0, errorStart.size()), errorStart) << line;
        EXPECT_GT(line.size(), errorStart.size() + 1) << line;
        EXPECT_EQ(line.back(), '"') << line;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
  EXPECT_EQ(DirectoryEntries(dir.File("adirectory")), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(dir.Read("adirectory/keep.txt"), "kept\n");

  // Without a log sink the error goes nowhere and nothing escapes.
  const TBroadcasterConfig settings = Settings("2", "", "missing/out.txt");
  // Passes only if a file error with a null sink neither throws nor ends the process.
  TMetadataBroadcasterGenericLogfile::Create(settings, nullptr)->Broadcast("A", "B");
}

// Each playlist broadcast rewrites the whole file; afterwards only out.txt may exist in the
// directory.
TEST_F(GenericLogfile, RewriteLeavesNoTemporaryFileBehind) {
  const TBroadcasterConfig settings = Settings("2", "%TRACK");
  const auto broadcaster = Make(settings);
  for (const char* track : {"1", "2", "3"}) broadcaster->Broadcast("A", track);
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"out.txt"});
}

// Two broadcasters in two threads rewrite one playlist through different spellings of its path.
// Each broadcast reads the file and writes it back, so unserialised writers could drop each
// other's lines. The checks expect the first line plus 2000 lines, all distinct.
TEST_F(GenericLogfile, TwoWritersOfOnePlaylistLoseNoLine) {
  constexpr int kTracksPerWriter = 1000;
  dir.Write("out.txt", "already there\n");
  // Two spellings of one path, as two entries of a configuration might have.
  const TBroadcasterConfig first("logfile", {{"filename", dir.File("out.txt")}, {"message", "first %TRACK"},
                                            {"logtype", "2"}});
  const TBroadcasterConfig second("logfile", {{"filename", dir.Path() + "/./out.txt"},
                                             {"message", "second %TRACK"}, {"logtype", "2"}});
  // The sink is taken by value and moved into Create, so each thread's broadcaster owns its own
  // copy.
  auto writer = [](const TBroadcasterConfig& settings, TLogMethod logSink) {
    const auto broadcaster = TMetadataBroadcasterGenericLogfile::Create(settings, std::move(logSink));
    for (int i = 0; i < kTracksPerWriter; ++i) broadcaster->Broadcast("A", std::to_string(i));
  };
  // std::thread copies its arguments, so std::cref passes the records by reference; both records
  // outlive the threads because the threads are joined in this scope.
  std::thread one(writer, std::cref(first), log.Sink());
  std::thread two(writer, std::cref(second), log.Sink());
  one.join();
  two.join();

  const std::vector<std::string> lines = SplitLines(dir.Read("out.txt"));
  ASSERT_EQ(lines.size(), 1u + 2 * kTracksPerWriter);
  EXPECT_EQ(lines.front(), "already there");
  // Counting the distinct lines after the first shows no line was lost or written twice; the two
  // look-ups check both writers' ends.
  const std::set<std::string> distinct(lines.begin() + 1, lines.end());
  EXPECT_EQ(distinct.size(), 2u * kTracksPerWriter);
  EXPECT_TRUE(distinct.count("first 999") && distinct.count("second 0"));
  EXPECT_TRUE(log.lines.empty());
}
