// The log file: its line format, the creation line, line-end rewriting and
// many threads appending at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "icecast_listener/icecast_listener_daemon.h"
#include "support/temp_dir.h"

namespace {

// Whether the line is "[yyyy-mm-dd hh:nn:ss] " followed by the text.
bool IsStamped(const std::string& line, const std::string& text) {
  const std::string form = "[0000-00-00 00:00:00] ";
  if (line.size() != form.size() + text.size() || line.substr(form.size()) != text) return false;
  for (std::size_t k = 0; k < form.size(); ++k) {
    const bool digit = line[k] >= '0' && line[k] <= '9';
    if (form[k] == '0' ? !digit : line[k] != form[k]) return false;
  }
  return true;
}

TEST(LogFile, EmptyTextTouchesNothing) {
  TempDir dir;
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "");
  EXPECT_FALSE(FileExists(dir.File("metadata.log")));
}

TEST(LogFile, NewFileBeginsWithTheCreationLine) {
  TempDir dir;
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "(127.0.0.1,5000) hello");
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsStamped(lines[0], "Log file created.")) << lines[0];
  EXPECT_TRUE(IsStamped(lines[1], "(127.0.0.1,5000) hello")) << lines[1];
  EXPECT_EQ(dir.Read("metadata.log").back(), '\n');
}

TEST(LogFile, ExistingFileIsRewrittenWithLfLineEnds) {
  struct Case {
    std::string before;
    std::string kept;  // what precedes the new line afterwards
  };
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
    ASSERT_EQ(after.substr(0, c.kept.size()), c.kept) << c.before;
    ASSERT_EQ(after.back(), '\n');
    EXPECT_TRUE(IsStamped(after.substr(c.kept.size(), after.size() - c.kept.size() - 1), "new")) << after;
  }
}

TEST(LogFile, TextWithLineBreaksStandsAsSeveralLines) {
  TempDir dir;
  dir.Write("metadata.log", "");
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "a\r\nb");
  TIceCastDaemon::LogTo(dir.File("metadata.log"), "c");
  const std::vector<std::string> lines = SplitLines(dir.Read("metadata.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsStamped(lines[0], "a"));
  EXPECT_EQ(lines[1], "b");
  EXPECT_TRUE(IsStamped(lines[2], "c"));
}

TEST(LogFile, FailureReachesTheCallerAndReleasesTheLock) {
  TempDir dir;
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
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::set<std::string> seen;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string text = lines[k].substr(std::min<std::size_t>(22, lines[k].size()));
    EXPECT_TRUE(IsStamped(lines[k], text)) << lines[k];
    const std::size_t fill = text.find(' ', text.find(" line ") + 6);
    ASSERT_NE(fill, std::string::npos) << text;
    EXPECT_EQ(text.substr(fill + 1), std::string(200, text[7] - '0' + 'a')) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

}  // namespace
