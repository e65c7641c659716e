// The log file: its line format, the creation line, line-end rewriting and
// many threads appending at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "icecast_listener/icecast_listener_daemon.h"
#include "support/temp_dir.h"

namespace {

// Matches a bracketed "YYYY-MM-DD HH:MM:SS" stamp and its trailing blank. That is 1 + 19 + 1 + 1 =
// 22 characters, which is why the concurrency test below strips each line with substr(22).
const std::string kStamp = "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\] ";

bool Matches(const std::string& text, const std::string& pattern) {
  // FullMatch must cover the whole text, so a stray character or a second line after the expected
  // text makes the check fail.
  return ::testing::internal::RE::FullMatch(text, ::testing::internal::RE(pattern));
}

TEST(LogFile, EmptyTextTouchesNothing) {
  TempDir dir;
  // With empty text the file is neither created nor given its creation line.
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "");
  EXPECT_FALSE(FileExists(dir.File("metadata.log")));
}

TEST(LogFile, NewFileBeginsWithTheCreationLine) {
  TempDir dir;
  // The file does not exist yet, so the first write brings two lines: the creation line, then the
  // stamped text.
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "(127.0.0.1,5000) hello");
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Matches(lines[0], kStamp + "Log file created\\.")) << lines[0];
  EXPECT_TRUE(Matches(lines[1], kStamp + "\\(127\\.0\\.0\\.1,5000\\) hello")) << lines[1];
  EXPECT_EQ(dir.Read("metadata.log").back(), '\n');
}

TEST(LogFile, ExistingFileIsRewrittenWithLfLineEnds) {
  struct Case {
    std::string before;
    std::string kept;  // what precedes the new line afterwards
  };
  // Each case pairs old file content with what must still precede the new stamped line. A lone
  // "\r" becomes "\n", a last line without a line end gets one, blank lines stay, and bytes that
  // are not UTF-8 pass unchanged. An existing empty file gets no creation line.
  const std::vector<Case> cases = {
      {"", ""},
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"one\rtwo", "one\ntwo\n"},
      {"one\n\ntwo\n", "one\n\ntwo\n"},
      {"bytes \xff\xfe\x01 pass\n", "bytes \xff\xfe\x01 pass\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("metadata.log", c.before);
    TIceCastDaemon::LogTo(dir.File("metadata.log"), "new");
    const std::string after = dir.Read("metadata.log");
    // Only the leading part is compared; the rest must be exactly one stamped "new" line.
    ASSERT_EQ(after.substr(0, c.kept.size()), c.kept) << c.before;
    EXPECT_TRUE(Matches(after.substr(c.kept.size()), kStamp + "new\n")) << after;
  }
}

TEST(LogFile, TextWithLineBreaksStandsAsSeveralLines) {
  TempDir dir;
  dir.Write("metadata.log", "");
  // Only the first line of a multi-line text is stamped, and "\r\n" inside it is written as "\n".
  // The file exists, so no creation line is added.
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "a\r\nb");
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "c");
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Matches(lines[0], kStamp + "a"));
  EXPECT_EQ(lines[1], "b");
  EXPECT_TRUE(Matches(lines[2], kStamp + "c"));
}

TEST(LogFile, FailureReachesTheCallerAndReleasesTheLock) {
  TempDir dir;
  // A missing directory makes the write throw EFileError. The next call must still succeed, so the
  // failed call may not keep the log lock. It then writes two lines: the creation line and
  // "after".
  EXPECT_THROW(TIceCastDaemon::LogTo(dir.File("missing/metadata.log"), "x"), EFileError);
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "after");
  EXPECT_EQ(SplitLines(dir.Read("metadata.log")).size(), 2u);
}

TEST(LogFile, ConcurrentLinesAreEachWrittenOnceAndWhole) {
  TempDir dir;
  const std::string path = dir.File("metadata.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      for (int k = 0; k < kLines; ++k) {
        TIceCastDaemon::LogTo(path, "thread " + std::to_string(t) + " line " + std::to_string(k) + " " +
                                        std::string(200, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  // One creation line plus 8 × 40 = 320 appended lines gives 321; a lost or doubled append changes
  // the count.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::set<std::string> seen;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    // The stamp is cut off so that two writes of the same text within one second still count as
    // duplicates.
    const std::string text = lines[k].substr(22);
    // The 200 repeated letters must stand whole in one line, so no other thread's bytes may be
    // interleaved.
    EXPECT_TRUE(Matches(lines[k], kStamp + "thread [0-7] line [0-9]+ [a-h]{200}")) << lines[k];
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

}  // namespace
