// The dynamic asset handler: the client script, the now-playing document made
// from the fragment files of the current directory, and the notice line.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dynamic_web_asset_handler.h"
#include "metadata_commons.h"
#include "support/json_check.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "web_ui/webui_resources.h"

namespace {

// Only this exact path serves the document; every other path under /api gets the notice.
constexpr const char* sDocumentPath = "/api/00000000-0000-0000-0000-000000000000/current";

struct Reply {
  std::int32_t status = 0;
  std::string body;
  std::vector<std::string> headers;
};

// A fresh handler for each request: Process fills the body and headers and returns the HTTP
// status.
Reply Get(const std::string& path) {
  Reply reply;
  TDynamicWebAssetHandler handler(path);
  reply.status = handler.Process(reply.body, reply.headers);
  return reply;
}

// The lines that close every document. Because "note" always comes last, every member line before
// it must end with a comma.
const std::vector<std::string> aNoteLines{
    "  \"note\": [",
    "    \"User '00000000-0000-0000-0000-000000000000' will never exist in a production build.\",",
    "    \"This REST-endpoint from the Tamsel Web API will not exist in a production build.\",",
    "    \"This version of Tamsel is experimental; not meant to be used in Live situations!\",",
    "    \"In case You're reading this to figure out how things work... You're doing it right!\"",
    "  ]",
    "}",
};

// Members must bring their own two-space indent and trailing comma. The document is "{", the
// members, then the note lines.
std::vector<std::string> Document(std::vector<std::string> members) {
  std::vector<std::string> lines{"{"};
  lines.insert(lines.end(), members.begin(), members.end());
  lines.insert(lines.end(), aNoteLines.begin(), aNoteLines.end());
  return lines;
}

// Each test works in a fresh directory of its own, the process's current one.
class NowPlayingDocument : public ::testing::Test {
 protected:
  Reply GetDocument() { return Get(sDocumentPath); }

  // Declared before FCwd, so the directory exists when it is made current, and the old current
  // directory is restored before the directory is removed.
  TempDir FDir;
  ScopedCurrentDirectory FCwd{FDir.Path()};
};

}  // namespace

// The bare path serves the client script, with its MIME type and with its stored hash as the ETag.
TEST(DynamicWebAssetHandler, ApiServesTheClientScriptWithTypeAndETag) {
  const webresource script = Resource_File_Api_Js();
  const Reply reply = Get("/api");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers,
            (std::vector<std::string>{"Content-type: text/javascript", "ETag: " + std::string(script.Hash)}));
  EXPECT_EQ(reply.body, script.Data);
}

// Nothing is normalised before matching: a trailing slash, a query, a changed case,
// percent-encoding and dot segments each miss the document path.
TEST(DynamicWebAssetHandler, EveryOtherApiPathGetsTheNotice) {
  const std::string document = sDocumentPath;
  for (const std::string& path : std::vector<std::string>{"/api/", "/apix", "/api?x=1", document + "/",
                                 "/api/00000000-0000-0000-0000-000000000000/CURRENT",
                                 "/api/00000000-0000-0000-0000-000000000000/curren%74", "/api/../api"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/plain"});
    EXPECT_EQ(reply.body, "Your request for \"" + path + "\" was noticed.\n");
  }
}

TEST(DynamicWebAssetHandler, TheNoticeLineIsCutAfter255Characters) {
  // The prefix "Your request for \"" is 18 characters and the tail "\" was noticed." is 14, so 18
  // + 223 + 14 = 255.
  const std::string fits = "/api" + std::string(219, 'a');  // 223 characters: the line is exactly 255
  EXPECT_EQ(Get(fits).body, "Your request for \"" + fits + "\" was noticed.\n");

  const std::string longer = "/api" + std::string(220, 'b');
  const std::string cut = Get(longer).body;
  // 224 characters give a 256-character line; it is cut to 255, losing the full stop, and the line
  // break is added after the cut.
  ASSERT_EQ(cut.size(), 256u);
  EXPECT_EQ(cut, ("Your request for \"" + longer + "\" was noticed.").substr(0, 255) + "\n");

  std::string veryLong = "/api";
  while (veryLong.size() < 300) {
    veryLong += "0123456789";
  }
  veryLong.resize(300);
  const std::string line = Get(veryLong).body;
  ASSERT_EQ(line.size(), 256u);
  // With a 300-character path, 18 + 237 = 255, so the line ends inside the path and both the
  // closing quote and the tail are lost.
  EXPECT_EQ(line, "Your request for \"" + veryLong.substr(0, 237) + "\n");
}

// Each missing file gives two member lines: a "FILE DOES NOT EXIST!" line and an empty member.
// That is 1 + 4 + 7 = 12 lines.
TEST_F(NowPlayingDocument, WithoutFragmentFilesHasTwelveLinesAndEmptyMembers) {
  const Reply reply = GetDocument();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/json"});
  const std::vector<std::string> expected = Document({
      "  \"debug_stream.json\": \"FILE DOES NOT EXIST!\",",
      "  \"stream\": {},",
      "  \"debug_tracks.json\": \"FILE DOES NOT EXIST!\",",
      "  \"track\": {},",
  });
  EXPECT_EQ(expected.size(), 12u);
  EXPECT_EQ(reply.body, JoinLines(expected));
  EXPECT_TRUE(IsValidJson(reply.body));
}

// The file's line is copied as written, escaped quotes included, then indented by two spaces and
// given a comma. That makes 1 + 3 + 7 = 11 lines.
TEST_F(NowPlayingDocument, TheTrackFileLineBecomesTheTrackMember) {
  const std::string trackLine = R"("track": { "artist": "Daft \"Punk\"", "title": "One More Time" })";
  FDir.Write("debug_tracks.json", trackLine + "\n");
  const Reply reply = GetDocument();
  const std::vector<std::string> expected = Document({
      "  \"debug_stream.json\": \"FILE DOES NOT EXIST!\",",
      "  \"stream\": {},",
      "  " + trackLine + ",",
  });
  EXPECT_EQ(expected.size(), 11u);
  EXPECT_EQ(reply.body, JoinLines(expected));
  EXPECT_TRUE(IsValidJson(reply.body));
}

// A file that exists gives only its member, with no "does not exist" line.
TEST_F(NowPlayingDocument, BothResetLinesGiveEmptyMembers) {
  FDir.Write("debug_stream.json", "\"stream\": {}\n");
  FDir.Write("debug_tracks.json", "\"track\": {}\n");
  const Reply reply = GetDocument();
  EXPECT_EQ(reply.body, JoinLines(Document({"  \"stream\": {},", "  \"track\": {},"})));
  EXPECT_TRUE(IsValidJson(reply.body));
}

// Lines end at CR LF, a lone CR or LF. Lines of only blanks and tabs are dropped, and each kept
// line gets two spaces in front of its own indent, so four spaces become six. Only the final "}"
// gets the comma.
TEST_F(NowPlayingDocument, BlankLinesAreDroppedAndOnlyTheLastContentLineGetsTheComma) {
  // CR LF, lone CR and LF ends, lines of blanks and tabs, indentation kept.
  FDir.Write("debug_tracks.json", "\r\n \t \r\n\"track\": {\r\n    \"artist\": \"A\",\r  \"title\": \"T\"\n\t\n}\n\n  \n");
  const Reply reply = GetDocument();
  const std::vector<std::string> expected = Document({
      "  \"debug_stream.json\": \"FILE DOES NOT EXIST!\",",
      "  \"stream\": {},",
      "  \"track\": {",
      "      \"artist\": \"A\",",
      "    \"title\": \"T\"",
      "  },",
  });
  EXPECT_EQ(reply.body, JoinLines(expected));
  EXPECT_TRUE(IsValidJson(reply.body));
}

// A file that is empty or holds only whitespace still counts as present: it gives the empty member
// and no "does not exist" line.
TEST_F(NowPlayingDocument, AFragmentFileWithoutContentStandsForTheEmptyMember) {
  struct Case {
    const char* name;
    std::string stream;  // content of "debug_stream.json"
    std::string tracks;  // content of "debug_tracks.json"
    std::vector<std::string> members;
  };
  const std::vector<Case> cases{
      {"empty stream file", "", "\"track\": {}\n", {"  \"stream\": {},", "  \"track\": {},"}},
      {"blank stream file", " \t\r\n\n", "\"track\": {}\n", {"  \"stream\": {},", "  \"track\": {},"}},
      {"empty track file", "\"stream\": {}\n", "", {"  \"stream\": {},", "  \"track\": {},"}},
      {"both blank", "\n", "\r\n \n", {"  \"stream\": {},", "  \"track\": {},"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FDir.Write("debug_stream.json", c.stream);
    FDir.Write("debug_tracks.json", c.tracks);
    const Reply reply = GetDocument();
    EXPECT_EQ(reply.body, JoinLines(Document(c.members)));
    EXPECT_TRUE(IsValidJson(reply.body)) << reply.body;
  }
}

// Each kind gets its own directory, which overrides the fixture's. A handler that opened the pipe
// for reading would wait for a writer that never comes.
TEST_F(NowPlayingDocument, ANamedPipeOrSocketStandsForAMissingFragmentFile) {
  // Another program's named pipe or socket under the file's name: never waited for.
  for (const TSpecialFile kind : {TSpecialFile::NamedPipe, TSpecialFile::Socket}) {
    SCOPED_TRACE(SpecialFileName(kind));
    const TempDir dir;
    const ScopedCurrentDirectory cwd(dir.Path());
    MakeSpecialFile(kind, dir.File("debug_stream.json"));
    const std::string trackLine = R"("track": { "artist": "A", "title": "T" })";
    dir.Write("debug_tracks.json", trackLine + "\n");
    Reply reply = GetDocument();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, JoinLines(Document({"  \"debug_stream.json\": \"FILE DOES NOT EXIST!\",",
                                              "  \"stream\": {},", "  " + trackLine + ","})));

    // The regular file is removed first so the special file can take its name.
    std::filesystem::remove(dir.File("debug_tracks.json"));
    MakeSpecialFile(kind, dir.File("debug_tracks.json"));
    reply = GetDocument();
    EXPECT_EQ(reply.body, JoinLines(Document({"  \"debug_stream.json\": \"FILE DOES NOT EXIST!\",",
                                              "  \"stream\": {},",
                                              "  \"debug_tracks.json\": \"FILE DOES NOT EXIST!\",",
                                              "  \"track\": {},"})));
    EXPECT_TRUE(IsValidJson(reply.body));
  }
}

// A writer replaces the track file 400 times while this thread keeps building the document, and no
// read may return broken JSON.
TEST_F(NowPlayingDocument, StaysWholeWhileTheTrackFileIsReplacedAgainAndAgain) {
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int i = 0; i < 400; ++i) {
      WriteFileAtomically("debug_tracks.json",
                          "\"track\": { \"artist\": \"Artist " + std::to_string(i) + "\", \"title\": \"Title\" }\n");
    }
    done = true;
  });
  int reads = 0;
  int invalid = 0;
  // The loop reads at least once and goes on until the writer is done, but stops after 20000 reads
  // so a slow writer cannot keep the test running forever.
  while ((!done || reads == 0) && reads < 20000) {
    invalid += IsValidJson(GetDocument().body) ? 0 : 1;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(invalid, 0);
}

// Shows the checker refuses the shapes a broken document would have: a stray or doubled comma,
// text after the object, and a raw line break inside a string.
TEST(JsonCheck, RejectsWhatABrokenDocumentWouldHold) {
  EXPECT_TRUE(IsValidJson("{ \"a\": [1, -2.5e3, true, null, \"x\\u0041\"], \"b\": {} }\n"));
  EXPECT_FALSE(IsValidJson("{,\n  \"track\": {},\n}"));
  EXPECT_FALSE(IsValidJson("{ \"stream\": {},, \"track\": {} }"));
  EXPECT_FALSE(IsValidJson("{ \"a\": 1 } x"));
  EXPECT_FALSE(IsValidJson("{ \"a\": \"line\nbreak\" }"));
}
