// The stream scanner on byte windows: where a marker is found, which lengths
// and prefixes count, the title cut at the window's end, the repeat rule and
// the track line of "debug_tracks.json".
#include <gtest/gtest.h>

#include "icecast_listener/icecast_listener_thread.h"
#include "listener_test_helpers.h"

namespace {

using namespace listener_test;

// TitleIsCutAtTheWindowEnd's numbers take this as 1024, with a scan window of two chunks (2048
// bytes).
constexpr std::size_t kChunk = iReceiveWindowSize;

class StreamScanner : public ::testing::Test {
 protected:
  // The thread gets an unconnected socket and writes its log lines into the fixture's LogLines.
  // Setting the fragment directory puts debug_tracks.json in the temporary directory.
  StreamScanner()
      : config(std::make_unique<TTamselConfig>(dir.File("metadata.xml"), 8080)),
        thread(TTcpSocket(), log.Sink(), *config) {
    thread.SetFragmentDirectory(dir.Path());
  }

  // Feeds the stream chunk by chunk, the last chunk padded with zeros.
  void Feed(std::string stream) {
    // Rounds up to a whole number of chunks. For example, with kChunk 1024, 1500 bytes become
    // (1500 + 1023) / 1024 * 1024 = 2048.
    stream.resize((stream.size() + kChunk - 1) / kChunk * kChunk, '\0');
    for (std::size_t at = 0; at < stream.size(); at += kChunk) FeedChunk(stream.substr(at, kChunk));
  }
  void FeedChunk(const std::string& chunk) {
    // Each assignment replaces the previous chunk; CheckInputData then scans the thread's window.
    thread.InputStream() = chunk;
    thread.CheckInputData();
  }
  // Places bytes at a given offset behind zero padding.
  static std::string At(std::size_t offset, const std::string& bytes) { return std::string(offset, '\0') + bytes; }
  static std::string Received(const std::string& artist, const std::string& title) {
    return "Received metadata, ARTIST=\"" + artist + "\", TRACK=\"" + title + "\"...";
  }

  TempDir dir;
  LogLines log;
  std::unique_ptr<TTamselConfig> config;
  TIceCastThread thread;
};

TEST_F(StreamScanner, MarkerIsFoundWhenTheNextChunkArrives) {
  // The offsets include the chunk's last byte (kChunk - 1), so the block starts in one chunk and
  // continues into the next.
  for (const std::size_t offset : {std::size_t{0}, std::size_t{100}, kChunk - 40, kChunk - 20, kChunk - 1}) {
    // A new thread for each offset, so no window state or previous pair carries over from the last
    // offset.
    TIceCastThread fresh(TTcpSocket(), log.Sink(), *config);
    fresh.SetFragmentDirectory(dir.Path());
    // Appended, not "A" + a temporary: g++ 12 at -O3 reports a false -Wrestrict.
    const std::string artist = std::string("A").append(std::to_string(offset));
    std::string stream = At(offset, CommentBlock("ARTIST=" + artist, "TITLE=T"));
    stream.resize(3 * kChunk, '\0');
    const std::size_t before = log.Lines().size();
    fresh.InputStream() = stream.substr(0, kChunk);
    fresh.CheckInputData();
    // A marker in the first chunk alone gives no line yet.
    EXPECT_EQ(log.Lines().size(), before) << "offset " << offset;
    fresh.InputStream() = stream.substr(kChunk, kChunk);
    fresh.CheckInputData();
    ASSERT_EQ(log.Lines().size(), before + 1) << "offset " << offset;
    EXPECT_EQ(log.Texts().back(), Received(artist, "T"));
    // With an unconnected socket, the peer part of the line reads "({NO_ADDR},{NO_PORT}) ".
    EXPECT_EQ(log.Lines().back().rfind("({NO_ADDR},{NO_PORT}) ", 0), 0u);
  }
}

TEST_F(StreamScanner, MetadataInTheLastChunkIsNeverReported) {
  std::string chunk = At(200, CommentBlock("ARTIST=A", "TITLE=T"));
  chunk.resize(kChunk, '\0');
  // Only one chunk is ever fed; without a following chunk, the block is never reported.
  FeedChunk(chunk);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(StreamScanner, CommentLengthsBelow512Count) {
  struct Case {
    std::string name;
    std::string block;
    std::vector<std::string> expected;
  };
  const std::string artist504(504, 'a');  // "ARTIST=" + 504 = 511 bytes
  const std::string title506(506, 't');   // "TITLE=" + 506 = 512 bytes
  const std::vector<Case> cases = {
      {"artist of 511 bytes", CommentBlock("ARTIST=" + artist504, "TITLE=x"), {Received(artist504, "x")}},
      {"artist of 512 bytes", CommentBlock("ARTIST=" + artist504 + "a", "TITLE=x"), {}},
      {"artist length of 2^31", Marker() + Le32(0x80000000u) + "ARTIST=a" + Le32(7) + "TITLE=x", {}},
      {"title of 511 bytes", CommentBlock("ARTIST=a", "TITLE=" + title506.substr(1)),
       {Received("a", title506.substr(1))}},
      {"title of 512 bytes", CommentBlock("ARTIST=a", "TITLE=" + title506), {}},
      {"empty comments", Marker() + Le32(0) + Le32(0), {}},
  };
  for (const Case& c : cases) {
    LogLines caseLog;
    TIceCastThread scanner(TTcpSocket(), caseLog.Sink(), *config);
    scanner.SetFragmentDirectory(dir.Path());
    // Offset 10 plus three chunks, so the block's window is complete before the feeding stops.
    std::string stream = At(10, c.block);
    stream.resize(3 * kChunk, '\0');
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      scanner.InputStream() = stream.substr(at, kChunk);
      scanner.CheckInputData();
    }
    // Each case has its own log and scanner, so one case's pair cannot hide the next case's pair
    // as a repeat.
    EXPECT_EQ(caseLog.Texts(), c.expected) << c.name;
  }
}

TEST_F(StreamScanner, TitleIsCutAtTheWindowEnd) {
  const std::string artist(504, 'a');
  const std::string title(505, 'b');
  std::string stream = At(kChunk - 1, CommentBlock("ARTIST=" + artist, "TITLE=" + title));
  stream.resize(3 * kChunk, 'z');
  FeedChunk(stream.substr(0, kChunk));
  FeedChunk(stream.substr(kChunk, kChunk));
  // The title comment starts at window position 1023 + 48 + 511 = 1582; the window ends at 2047.
  const std::size_t kept = 2048 - 1582 - 6;
  EXPECT_EQ(log.Texts(), std::vector<std::string>{Received(artist, title.substr(0, kept))});
}

TEST_F(StreamScanner, PrefixesMustBeExactAndInOrder) {
  // Each block breaks one rule: a lowercase "artist=", a mixed-case "Title=", TITLE before ARTIST,
  // or ARTIST without '='. The trailing chunk of zeros makes sure every block gets a following
  // chunk.
  Feed(At(10, CommentBlock("artist=A", "TITLE=T")) + CommentBlock("ARTIST=A", "Title=T") +
       CommentBlock("TITLE=T", "ARTIST=A") + CommentBlock("ARTIST", "TITLE=T") + std::string(kChunk, '\0'));
  EXPECT_TRUE(log.Lines().empty());
  // A near miss of the marker itself.
  std::string almost = CommentBlock("ARTIST=A", "TITLE=T");
  // Changing the byte at index 39 is enough for the whole block to be passed over.
  almost[39] = 'x';
  Feed(almost + std::string(kChunk, '\0'));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(StreamScanner, TwoMarkersInOneWindowGiveTwoEventsInOrder) {
  std::string stream = At(10, CommentBlock("ARTIST=First", "TITLE=One"));
  stream += At(300, CommentBlock("ARTIST=Second", "TITLE=Two"));
  Feed(stream + std::string(kChunk, '\0'));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{Received("First", "One"), Received("Second", "Two")}));
  // The track file holds only the later of the two pairs.
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": { \"artist\": \"Second\", \"title\": \"Two\" }\n");
}

TEST_F(StreamScanner, RepeatOfThePreviousPairIsIgnored) {
  // Only the previous pair counts, and it is compared after trimming. The second call, which
  // differs only by spaces, a tab or CRLF, is dropped. The fourth call repeats the first, but
  // "Other" came between, so it is reported.
  thread.FoundMetadata("Artist", "Title");
  thread.FoundMetadata("  Artist\t", "Title\r\n");
  thread.FoundMetadata("Artist", "Other");
  thread.FoundMetadata("Artist", "Title");
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{Received("Artist", "Title"), Received("Artist", "Other"),
                                                   Received("Artist", "Title")}));
}

TEST_F(StreamScanner, EmptyPairIsReportedOnlyAfterANonEmptyOneAndKeepsTheTrackFile) {
  // Both values trim to empty, with \x01 trimmed like whitespace. An empty pair before any
  // non-empty one gives no line and no file.
  thread.FoundMetadata(" ", "\x01");
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(FileExists(dir.File("debug_tracks.json")));
  thread.FoundMetadata("A", "T");
  thread.FoundMetadata("", "");
  // After a non-empty pair, the empty pair is logged, but the file still shows A/T.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{Received("A", "T"), Received("", "")}));
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": { \"artist\": \"A\", \"title\": \"T\" }\n");
}

TEST_F(StreamScanner, TrackLineEscapesValuesAndLeavesOutEmptyMembers) {
  struct Case {
    std::string artist, title, line;
  };
  const std::vector<Case> cases = {
      {"", "Say \"Hi\" \\o/", "\"track\": { \"title\": \"Say \\\"Hi\\\" \\\\o/\" }"},
      {"Caf\xC3\xA9", "", "\"track\": { \"artist\": \"Caf\xC3\xA9\" }"},
      {"a\x01z", "tab\tin", "\"track\": { \"artist\": \"a\\u0001z\", \"title\": \"tab\\u0009in\" }"},
      {"q\x1fq", "x", "\"track\": { \"artist\": \"q\\u001fq\", \"title\": \"x\" }"},
  };
  for (const Case& c : cases) {
    // Trimming only touches the ends, so the values go in whole.
    thread.FoundMetadata("x" + c.artist + "x", "");
    thread.FoundMetadata(c.artist, c.title);
    EXPECT_EQ(dir.Read("debug_tracks.json"), c.line + "\n") << c.line;
  }
  // Index 0 is the "xx" call; index 1 is the first case.
  EXPECT_EQ(log.Texts()[1], Received("", "Say \"Hi\" \\o/"));
}

}  // namespace
