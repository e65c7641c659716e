// The static asset handler: its route table in order, the decoy and error
// pages line by line, "robots.txt", the talk table and the speech lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metadata_commons.h"
#include "static_web_asset_handler.h"
#include "web_ui/webui_resources.h"

namespace {

// One handler reply as the tests see it: the status Process returns, plus the body and header
// lines it fills in.
struct Reply {
  std::int32_t status = 0;
  std::string body;
  std::vector<std::string> headers;
};

// A new handler is built for every path, so no state carries over from one request to the next.
Reply Get(const std::string& path) {
  Reply reply;
  TStaticWebAssetHandler handler(path);
  reply.status = handler.Process(reply.body, reply.headers);
  return reply;
}

// The fixed text on either side of each spoken line. The Speaker test pins the lengths at 129 and
// 14, 143 characters in all.
constexpr std::string_view sOpening =
    "    <script>if (window.speechSynthesis && window.SpeechSynthesisUtterance) { "
    "speechSynthesis.speak(new SpeechSynthesisUtterance(\"";
constexpr std::string_view sClosing = "\")) }</script>";

// A line counts when it contains the speak call. A page with no speech line, or with two,
// therefore fails an expected count of one.
std::size_t CountSpeechLines(const std::vector<std::string>& lines) {
  std::size_t count = 0;
  for (const std::string& line : lines) {
    count += line.find("speechSynthesis.speak") != std::string::npos ? 1 : 0;
  }
  return count;
}

// The spoken text of a speech line.
std::string Spoken(const std::string& line) {
  EXPECT_TRUE(line.starts_with(sOpening)) << line;
  EXPECT_TRUE(line.ends_with(sClosing)) << line;
  // The spoken text lies between the two wrappers. For example, a 163-character line gives
  // substr(129, 163 - 129 - 14), which is the 20 characters in the middle.
  return line.substr(sOpening.size(), line.size() - sOpening.size() - sClosing.size());
}

// A reply for an embedded file has status 200, exactly two headers (content type first, then the
// ETag taken from the record's Hash), and a body equal to the record's Data.
void ExpectRecordReply(const Reply& reply, const webresource& record) {
  EXPECT_EQ(reply.status, 200);
  // ASSERT ends the helper here, so headers[0] and headers[1] are only read when both exist.
  ASSERT_EQ(reply.headers.size(), 2u);
  EXPECT_EQ(reply.headers[0], "Content-type: " + std::string(record.MimeType));
  EXPECT_EQ(reply.headers[1], "ETag: " + std::string(record.Hash));
  EXPECT_EQ(reply.body, record.Data);
}

void ExpectErrorPage(const Reply& reply) {
  EXPECT_EQ(reply.status, 406);
  ASSERT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/html"});
  const std::vector<std::string> lines = SplitLines(reply.body);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "  <head><title>HTTP-406: Unacceptable</title></head>");
  EXPECT_EQ(lines[3], "    <h1>HTTP-406: Unacceptable</h1>");
  // The paragraph and address lines are checked only for their tags, not for their text.
  EXPECT_TRUE(lines[4].starts_with("    <p>") && lines[4].ends_with("</p>")) << lines[4];
  EXPECT_TRUE(lines[6].starts_with("    <address>") && lines[6].ends_with("</address>")) << lines[6];
  EXPECT_EQ(CountSpeechLines(lines), 1u);
  const std::string spoken = Spoken(lines[7]);
  const auto& table = TStaticWebAssetHandler::TalkTable();
  // The spoken text must equal a table entry exactly, with nothing added or cut.
  EXPECT_NE(std::find(table.begin(), table.end(), spoken), table.end()) << spoken;
}

}  // namespace

// "img/" has no leading slash and gets the index page, while "/img/" gets the folder decoy below.
TEST(StaticWebAssetHandler, APathWhoseOnlySlashEndsItGetsThePage) {
  for (const std::string path : {"/", "abc/", "img/"}) {
    SCOPED_TRACE(path);
    ExpectRecordReply(Get(path), Resource_File_Index_Html());
  }
}

// Each route pairs a path with its resource accessor. The reply is compared against what that
// accessor returns.
TEST(StaticWebAssetHandler, EachFileRouteServesItsRecord) {
  const std::vector<std::pair<std::string, webresource (*)()>> routes{
      {"/favicon.ico", Resource_File_Favicon_Ico},     {"/style.css", Resource_File_Style_Css},
      {"/script.js", Resource_File_Script_Js},         {"/img/app-logo.png", Resource_File_App_Logo_Png},
      {"/img/app-name.png", Resource_File_App_Name_Png}, {"/img/logo-512.png", Resource_File_Logo_512_Png},
  };
  for (const auto& [path, accessor] : routes) {
    SCOPED_TRACE(path);
    ExpectRecordReply(Get(path), accessor());
  }
}

TEST(StaticWebAssetHandler, PathsWithoutAnExactRouteGetTheErrorPage) {
  // Routes compare whole paths, byte for byte: no case folding, no decoding,
  // no dot-segment or slash clean-up, and no file name for the page.
  for (const std::string path : {"//", "/img//", "/style.css/", "/index.html", "/Favicon.ico", "/STYLE.CSS",
                                 "/style%2Ecss", "/img/other.png", "/API", "/api.js", "/robots.txt?",
                                 "/js/jquery.js/", "/JS"}) {
    // Several paths are one step from a real route: "/robots.txt?" keeps its query,
    // "/js/jquery.js/" adds a slash to a decoy path, and "/Favicon.ico" changes the case of one
    // letter.
    SCOPED_TRACE(path);
    ExpectErrorPage(Get(path));
  }
}

// There are twelve probes: the bare name, ".js" and ".min.js" for each of two libraries, each with
// and without "/js". All of them get a page titled 501 but status 200.
TEST(StaticWebAssetHandler, ScriptLibraryProbesGetThe501DecoyWithStatus200) {
  for (const std::string path :
       {"/jquery", "/jquery.js", "/jquery.min.js", "/backbone", "/backbone.js", "/backbone.min.js", "/js/jquery",
        "/js/jquery.js", "/js/jquery.min.js", "/js/backbone", "/js/backbone.js", "/js/backbone.min.js"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/html"});
    // Every path is checked for the 618-byte size, but only "/js/jquery.js" is compared line by
    // line.
    EXPECT_EQ(reply.body.size(), 618u);
  }
  const std::vector<std::string> expected{
      "<html>",
      "  <head><title>HTTP-501: Not Implemented</title></head>",
      "  <body>",
      "    <h1>HTTP-501: Not Implemented</h1>",
      "    <p>This abomination of modern Internet does not exist on this server.</p>",
      "    <hr>",
      "    <address>But that was a real good guess! You should pull the other one (it's got bells on)</address>",
      std::string(sOpening) +
          "This abomination of modern Internet does not exist on this Server. But that was a really good guess ... "
          "You should pull the other one - it's got bells on" +
          std::string(sClosing),
      "  </body>",
      "</html>",
  };
  // The whole body is compared, so the decoy's speech line is fixed text and is not drawn from the
  // talk table. It also differs slightly from the paragraph above it.
  EXPECT_EQ(Get("/js/jquery.js").body, JoinLines(expected));
}

// Folder names, with and without a trailing slash, return status 406 on a page titled 426.
TEST(StaticWebAssetHandler, FolderProbesGetThe426DecoyWithStatus406) {
  for (const std::string path : {"/img", "/img/", "/css", "/css/", "/js", "/js/"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(path);
    EXPECT_EQ(reply.status, 406);
    EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/html"});
    EXPECT_EQ(reply.body.size(), 548u);
  }
  const std::vector<std::string> expected{
      "<html>",
      "  <head><title>HTTP-426: Upgrade Required</title></head>",
      "  <body>",
      "    <h1>HTTP-426: Upgrade Required</h1>",
      "    <p>The directory contents have been hidden for <strong>Your benefit</strong>.</p>",
      "    <hr>",
      "    <address>It ain't about the money. It's about the principle!</address>",
      std::string(sOpening) +
          "The directory contents have been hidden for Your benefit. It ain't about the money - just the principle" +
          std::string(sClosing),
      "  </body>",
      "</html>",
  };
  // As with the script decoy, the speech line here is fixed.
  EXPECT_EQ(Get("/css").body, JoinLines(expected));
}

// The body is 30 bytes: "User-agent: *\n" is 14 and "Disallow: /api/\n" is 16.
TEST(StaticWebAssetHandler, RobotsTxtKeepsCrawlersOutOfTheApi) {
  const Reply reply = Get("/robots.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/plain"});
  EXPECT_EQ(reply.body, "User-agent: *\nDisallow: /api/\n");
  EXPECT_EQ(reply.body.size(), 30u);
}

// Any path with no slash at all, including the empty one, gets 404 with an empty body and no
// headers.
TEST(StaticWebAssetHandler, APathWithoutAnySlashGetsNothing) {
  for (const std::string path : {"*", "favicon.ico", "", "index.html"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_TRUE(reply.headers.empty());
  }
}

// Only replies served from an embedded record get an ETag. This loop covers robots.txt, both
// decoys and the error page.
TEST(StaticWebAssetHandler, OnlyEmbeddedFilesCarryAnETagLine) {
  for (const std::string path : {"/robots.txt", "/css", "/jquery", "/nothing-here"}) {
    SCOPED_TRACE(path);
    for (const std::string& header : Get(path).headers) {
      EXPECT_FALSE(header.starts_with("ETag")) << header;
    }
  }
}

TEST(StaticWebAssetHandler, ErrorPagesDrawTheirLinesAnewFromTheWholeTable) {
  std::set<std::string> spoken;
  // With about a 1.7% chance per line of being missed, around 1.7 of the 99 lines are expected to
  // go unseen, so roughly 97 distinct lines should appear.
  for (int i = 0; i < 400; ++i) {
    spoken.insert(Spoken(SplitLines(Get("/missing").body)[7]));
  }
  // 400 uniform draws from 99 lines leave out any one line with odds of about 2%,
  // so a generator stuck on one line, or on a few, shows at once.
  EXPECT_GT(spoken.size(), 80u);
}

// Eight threads each call RandomTalk 200 times. Each thread writes only its own slot in failures,
// and every thread is joined before the vector is compared.
TEST(StaticWebAssetHandler, ConcurrentErrorPagesEachSpeakOneTableLine) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      const auto& table = TStaticWebAssetHandler::TalkTable();
      for (int i = 0; i < 200; ++i) {
        const std::string line = TStaticWebAssetHandler::RandomTalk();
        // This strips the same 143 characters of wrapper that Spoken strips.
        const std::string text = line.substr(sOpening.size(), line.size() - sOpening.size() - sClosing.size());
        failures[t] += std::find(table.begin(), table.end(), text) == table.end() ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(TalkTable, Holds99PlainLinesBetweenItsFixedFirstAndLast) {
  const auto& table = TStaticWebAssetHandler::TalkTable();
  ASSERT_EQ(table.size(), 99u);
  EXPECT_EQ(table.front(), "Alright. What is this now?");
  EXPECT_EQ(table.back(), "Your request has been declined.");
  std::size_t quoted = 0;
  for (const std::string_view line : table) {
    SCOPED_TRACE(std::string(line));
    EXPECT_GE(line.size(), 10u);
    EXPECT_LE(line.size(), 143u);
    for (const char c : line) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    }
    EXPECT_EQ(line.find_first_of("<>\\&"), std::string_view::npos);
    quoted += line.find('"') != std::string_view::npos ? 1 : 0;
  }
  // Double quotes are not forbidden: exactly four lines contain one.
  EXPECT_EQ(quoted, 4u);
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), table.size());
}

// Speaker copies the text as it is, including quotes, backslashes and tags. Empty text gives just
// the 143 wrapper characters.
TEST(Speaker, WrapsTheTextUnchangedInTheSpeechScript) {
  EXPECT_EQ(sOpening.size(), 129u);
  EXPECT_EQ(sClosing.size(), 14u);
  const std::string text = "He said \"hi\" \\ <b>";
  EXPECT_EQ(TStaticWebAssetHandler::Speaker(text), std::string(sOpening) + text + std::string(sClosing));
  EXPECT_EQ(TStaticWebAssetHandler::Speaker(""), std::string(sOpening) + std::string(sClosing));
}
