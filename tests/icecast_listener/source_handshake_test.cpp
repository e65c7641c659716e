// The request dispatch and the source handshake, called without a socket:
// identification by the "ice-" lines, the Basic credentials, the broadcaster
// set-up with its lines, and the 501 page.
#include <gtest/gtest.h>

#include "icecast_listener/base64_text.h"
#include "icecast_listener/icecast_listener_thread.h"
#include "listener_test_helpers.h"
#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"
#include "metadata_broadcasters/metadata_broadcaster_morvela.h"

namespace {

using namespace listener_test;

// Expected log texts of the handshake, compared whole.
const std::string kNotIdentified = "Stream source was connected, but unable to identify as Traktor. <<< DISCONNECT >>>";
const std::string kNotDefined =
    "Stream source was connected, but authentication credentials were not defined. Dropping connection.";
const std::string kReserved = "Stream source has connected, handler thread resource has been reserved...";
const std::string kDeparted = "Stream source has disconnected, handler thread resource has been freed...";
const std::string kLogfileLine =
    "Initializing broadcaster. N.B.: Broadcasters of type \"logfile\" are experimental at this point.";
const std::string kMorvelaLine =
    "Initializing broadcaster. N.B.: Broadcasters of type \"morvela\" are strange at this point :)";

// The refusal line for a user whose credentials do not match the configuration.
std::string NotValid(const std::string& user) {
  return "Stream source was connected, but authentication credentials (username=\"" + user +
         "\") were not valid. Dropping connection.";
}

// A logfile broadcaster entry that overwrites now.txt with each track.
const std::string kLogfileEntry =
    "<broadcaster enabled=\"1\" type=\"logfile\"><filename>now.txt</filename><message>%ARTIST - %TRACK</message>"
    "<logtype>1</logtype></broadcaster>";
const std::string kMorvelaEntry = "<broadcaster enabled=\"1\" type=\"morvela\"/>";
// An empty broadcaster element of the given type; the type text is passed as it stands.
std::string Entry(const std::string& type) { return "<broadcaster enabled=\"1\" type=\"" + type + "\"/>"; }

// Each test runs the handshake on a TIceCastThread without a socket, collecting its log lines in a
// LogLines sink. The default configuration has user dj with password pw and no broadcasters, and
// UseConfig replaces it.
class SourceHandshake : public ::testing::Test {
 protected:
  void UseConfig(const std::vector<UserEntry>& users) { config = LoadConfig(dir, ConfigXml(users)); }
  // The fragment directory is the test's temporary directory, so fragment files written on
  // departure land there.
  std::unique_ptr<TIceCastThread> NewThread() {
    auto thread = std::make_unique<TIceCastThread>(TTcpSocket(), log.Sink(), *config);
    thread->SetFragmentDirectory(dir.Path());
    return thread;
  }
  // Sets the request's header lines and dispatches a SOURCE request, returning its status code.
  std::int32_t Source(TIceCastThread& thread, const std::vector<std::string>& headers) {
    thread.Headers() = headers;
    return thread.ProcessHTTP("SOURCE", "/live");
  }
  std::int32_t Source(const std::vector<std::string>& headers) {
    // The thread is destroyed on return, so any departure line is already in the log when this
    // returns.
    auto thread = NewThread();
    return Source(*thread, headers);
  }

  TempDir dir;
  LogLines log;
  std::unique_ptr<TTamselConfig> config = LoadConfig(dir, ConfigXml({{"dj", "pw", "DJ", ""}}));
};

// The "ice-" prefix must be lower case. What follows may be in any case and needs only to begin
// with name, url, genre, audio-info or description, as "ice-urlx" shows. An identified source
// without credentials gets 401; an unidentified one gets 510.
TEST_F(SourceHandshake, IdentifiesTheSourceByItsIceLines) {
  struct Case {
    std::string line;
    bool identified;
  };
  const std::vector<Case> cases = {
      {"ice-name: Mix", true},        {"ice-Name: Mix", true},          {"ice-URL: http://x", true},
      {"ice-genre: House", true},     {"ice-audio-info: x=1", true},    {"ice-DESCRIPTION: d", true},
      {"ice-urlx: y", true},          {"ice-bitrate: 128", false},      {"ICE-name: Mix", false},
      {"Ice-name: Mix", false},       {"x-ice-name: Mix", false},       {"ice-: x", false},
  };
  for (const Case& c : cases) {
    LogLines caseLog;
    TIceCastThread thread(TTcpSocket(), caseLog.Sink(), *config);
    thread.Headers() = {"User-Agent: test", c.line};
    const std::int32_t status = thread.ProcessHTTP("SOURCE", "/live");
    EXPECT_EQ(thread.IsSource(), c.identified) << c.line;
    EXPECT_EQ(status, c.identified ? 401 : 510) << c.line;
    EXPECT_EQ(caseLog.Texts(), std::vector<std::string>{c.identified ? kNotDefined : kNotIdentified}) << c.line;
    // Neither outcome leaves a connected source.
    EXPECT_FALSE(thread.IsConnectedSource());
  }
}

// Only lines starting with lower-case "ice-" lose that prefix, and they keep their place in the
// list.
TEST_F(SourceHandshake, RemovesTheIcePrefixInPlace) {
  auto thread = NewThread();
  Source(*thread, {"ice-name: Mix", "ice-bitrate: 128", "Ice-genre: g", "Content-Type: application/ogg"});
  EXPECT_EQ(thread->Headers(),
            (std::vector<std::string>{"name: Mix", "bitrate: 128", "Ice-genre: g", "Content-Type: application/ogg"}));
}

// The first seven decoded characters are skipped whatever they are. The rest splits at its first
// colon into user and password, so later colons belong to the password. An empty user or password,
// a short text, a missing colon or undecodable text gives kNotDefined. The line prefix
// "Authorization: Basic " is matched case-sensitively and with its blank.
TEST_F(SourceHandshake, TakesUserAndPasswordFromEachCredentialLine) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string user, password, logLine;
  };
  const std::vector<Case> cases = {
      {"one unknown user", {BasicLine("dj", "wrong")}, "dj", "wrong", NotValid("dj")},
      {"second colon belongs to the password", {BasicLine("dj", "a:b")}, "dj", "a:b", NotValid("dj")},
      {"seven skipped characters may be anything",
       {"Authorization: Basic " + Base64("1234567eve:pw")}, "eve", "pw", NotValid("eve")},
      {"prefix moved out of an ice- line", {"ice-" + BasicLine("dj", "x")}, "dj", "x", NotValid("dj")},
      {"empty user and password", {BasicLine("", "")}, "", "", kNotDefined},
      {"empty password", {BasicLine("dj", "")}, "dj", "", kNotDefined},
      {"decoded text of seven characters", {"Authorization: Basic " + Base64("source:")}, "", "", kNotDefined},
      {"no colon after the seven", {"Authorization: Basic " + Base64("source:djpw")}, "", "", kNotDefined},
      {"invalid Base64", {"Authorization: Basic !!!*** \xff\x01===="}, "", "", kNotDefined},
      {"lower-case prefix is no credential line", {"authorization: basic " + Base64("source:dj:x")}, "", "",
       kNotDefined},
      {"no blank after Basic", {"Authorization: Basic" + Base64("source:dj:x")}, "", "", kNotDefined},
  };
  for (const Case& c : cases) {
    LogLines caseLog;
    TIceCastThread thread(TTcpSocket(), caseLog.Sink(), *config);
    std::vector<std::string> headers = {"ice-name: Mix"};
    headers.insert(headers.end(), c.lines.begin(), c.lines.end());
    thread.Headers() = headers;
    EXPECT_EQ(thread.ProcessHTTP("SOURCE", "/live"), 401) << c.name;
    EXPECT_EQ(thread.UserName(), c.user) << c.name;
    EXPECT_EQ(thread.Password(), c.password) << c.name;
    EXPECT_EQ(caseLog.Texts(), std::vector<std::string>{c.logLine}) << c.name;
  }
}

// Each credential line is checked and logged in turn; the status comes from the last one.
TEST_F(SourceHandshake, EveryCredentialLineIsHandledAndTheLastDecides) {
  auto thread = NewThread();
  const std::int32_t status = Source(*thread, {"ice-name: Mix", BasicLine("ann", "1"), BasicLine("bob", "2")});
  EXPECT_EQ(status, 401);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{NotValid("ann"), NotValid("bob")}));
}

// A refused source neither resets the fragment files nor logs a departure.
TEST_F(SourceHandshake, RefusedSourceLeavesFragmentFilesAndLogsNoDeparture) {
  dir.Write("debug_tracks.json", "\"track\": { \"title\": \"T\" }\n");
  Source({"ice-name: Mix", BasicLine("dj", "wrong")});
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": { \"title\": \"T\" }\n");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{NotValid("dj")});
}

// Broadcasters fill slots in configuration order. Types that cannot be set up leave a null slot
// and a log line naming the type in lower case. The reservation line comes after all broadcasters.
TEST_F(SourceHandshake, AcceptsValidCredentialsAndSetsUpTheBroadcastersInSlots) {
  UseConfig({{"dj", "pw", "DJ",
              Entry("rest-api") + kLogfileEntry + kMorvelaEntry + Entry("Twitter") + Entry("Last.FM")}});
  auto thread = NewThread();
  EXPECT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw")}), 200);
  EXPECT_TRUE(thread->IsConnectedSource());
  EXPECT_EQ(thread->User(), config->GetUser("dj", "pw"));
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "Unable to initialize broadcaster. Broadcasters of type \"rest-api\" are incomplete at this point.",
                kLogfileLine, kMorvelaLine,
                "Unable to initialize broadcaster. Broadcasters of type \"twitter\" are not functional at this point.",
                "Unable to initialize broadcaster. Unknown type \"last.fm\" encountered?", kReserved}));
  EXPECT_EQ(thread->Broadcaster(0), nullptr);
  EXPECT_NE(dynamic_cast<const TMetadataBroadcasterGenericLogfile*>(thread->Broadcaster(1)), nullptr);
  EXPECT_NE(dynamic_cast<const TMetadataBroadcasterMorvela*>(thread->Broadcaster(2)), nullptr);
  EXPECT_EQ(thread->Broadcaster(3), nullptr);
  EXPECT_EQ(thread->Broadcaster(4), nullptr);
}

TEST_F(SourceHandshake, TwoValidCredentialLinesSetUpTwice) {
  UseConfig({{"dj", "pw", "DJ", kMorvelaEntry}});
  EXPECT_EQ(Source({"ice-name: Mix", BasicLine("dj", "pw"), BasicLine("dj", "pw")}), 200);
  // Each valid line sets up the broadcasters and logs a reservation again, yet only one departure
  // follows when the thread is destroyed.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{kMorvelaLine, kReserved, kMorvelaLine, kReserved, kDeparted}));
}

// After the second login only mc's single logfile broadcaster remains, in slot 0. dj's entries
// neither keep slots nor create dj.txt.
TEST_F(SourceHandshake, ASecondAcceptedUserReplacesEveryBroadcasterOfTheFirst) {
  const auto logfile = [this](const std::string& file) {
    return "<broadcaster enabled=\"1\" type=\"logfile\"><filename>" + dir.File(file) +
           "</filename><message>%ARTIST - %TRACK</message><logtype>1</logtype></broadcaster>";
  };
  UseConfig({{"dj", "pw", "DJ", kMorvelaEntry + logfile("dj.txt") + kMorvelaEntry},
             {"mc", "secret", "MC", logfile("mc.txt")}});
  auto thread = NewThread();
  ASSERT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw"), BasicLine("mc", "secret")}), 200);
  EXPECT_EQ(thread->User(), config->GetUser("mc", "secret"));
  EXPECT_NE(dynamic_cast<const TMetadataBroadcasterGenericLogfile*>(thread->Broadcaster(0)), nullptr);
  EXPECT_EQ(thread->Broadcaster(1), nullptr);
  EXPECT_EQ(thread->Broadcaster(2), nullptr);

  const std::size_t linesBefore = log.Texts().size();
  thread->FoundMetadata("Artist", "Title");
  EXPECT_EQ(dir.Read("mc.txt"), "Artist - Title\n");
  EXPECT_FALSE(FileExists(dir.File("dj.txt")));
  // The first user's placeholders would each have logged the track.
  EXPECT_EQ(log.Texts().size(), linesBefore + 1);
}

// The later refused line sets the status to 401, but the earlier login still counts as connected,
// so destroying the thread logs the departure.
TEST_F(SourceHandshake, ARefusedLineAfterAnAcceptedOneGives401ButTheSourceStillDeparts) {
  UseConfig({{"dj", "pw", "DJ", kMorvelaEntry}});
  {
    auto thread = NewThread();
    EXPECT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw"), BasicLine("dj", "wrong")}), 401);
    EXPECT_TRUE(thread->IsConnectedSource());
  }
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{kMorvelaLine, kReserved, NotValid("dj"), kDeparted}));
}

// Of 103 entries, only the first 100 are tried, each logging one line. One line then reports the 3
// skipped entries, and the reservation follows: 102 lines.
TEST_F(SourceHandshake, EntriesBeyondTheHundredthSlotAreSkipped) {
  std::string entries;
  for (int k = 0; k < 103; ++k) entries += Entry("rest-api");
  UseConfig({{"dj", "pw", "DJ", entries}});
  auto thread = NewThread();
  EXPECT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw")}), 200);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 102u);
  EXPECT_EQ(texts[100],
            "Unable to initialize broadcaster. Only the first 100 broadcasters of a user are used; 3 further "
            "entries were skipped.");
  EXPECT_EQ(texts[101], kReserved);
}

// On departure, fragment files that exist are reset to empty JSON objects; missing ones are not
// created. The second block checks the stream fragment the same way.
TEST_F(SourceHandshake, ConnectedSourceResetsExistingFragmentFilesWhenItGoes) {
  UseConfig({{"dj", "pw", "DJ", ""}});
  dir.Write("debug_tracks.json", "\"track\": { \"title\": \"T\" }\n");
  {
    auto thread = NewThread();
    ASSERT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw")}), 200);
  }
  EXPECT_EQ(dir.Read("debug_tracks.json"), "\"track\": {}\n");
  EXPECT_FALSE(FileExists(dir.File("debug_stream.json")));
  EXPECT_EQ(log.Texts().back(), kDeparted);

  dir.Write("debug_stream.json", "\"stream\": { \"name\": \"x\" }\n");
  {
    auto thread = NewThread();
    ASSERT_EQ(Source(*thread, {"ice-name: Mix", BasicLine("dj", "pw")}), 200);
  }
  EXPECT_EQ(dir.Read("debug_stream.json"), "\"stream\": {}\n");
}

// The sink accepts the reservation line and throws on the next one, the departure line. The
// fragment directory does not exist either. Destroying the thread must not throw, and calls == 2
// shows the departure was attempted exactly once.
TEST_F(SourceHandshake, DepartureSurvivesAFailingLogSink) {
  UseConfig({{"dj", "pw", "DJ", ""}});
  int calls = 0;
  auto thread = std::make_unique<TIceCastThread>(
      TTcpSocket(),
      [&calls](const std::string&) {
        if (++calls > 1) throw EFileError("disk full");
      },
      *config);
  thread->SetFragmentDirectory(dir.File("no-such-directory"));
  thread->Headers() = {"ice-name: Mix", BasicLine("dj", "pw")};
  ASSERT_EQ(thread->ProcessHTTP("SOURCE", "/live"), 200);
  EXPECT_NO_THROW(thread.reset());
  EXPECT_EQ(calls, 2);
}

TEST(RequestDispatch, OtherMethodsGetTheNotImplementedPage) {
  TempDir dir;
  TTamselConfig config(dir.File("metadata.xml"), 8080);
  // Method names are case-sensitive: lower-case "get" and "source" get 501 just like HEAD, PUT and
  // DELETE.
  for (const std::string method : {"get", "HEAD", "PUT", "source", "DELETE"}) {
    TIceCastThread thread(TTcpSocket(), {}, config);
    thread.Headers() = {"Host: x", "ice-name: y"};
    EXPECT_EQ(thread.ProcessHTTP(method, "/"), 501) << method;
    // The request's header lines are replaced by the single content type of the reply page.
    EXPECT_EQ(thread.Headers(), std::vector<std::string>{"Content-type: text/html; charset=UTF-8"});
    EXPECT_EQ(thread.OutputStream(),
              "<html>\n<head><title>501 Not Implemented</title></head>\n<body>\n<h1>501 Not Implemented</h1>\n"
              "<p>The server either does not recognise the request method, or it lacks the ability to fulfil the "
              "request.</p>\n</body>\n</html>\n");
  }
}

// Padding is optional, blanks and line ends are skipped, and decoding stops at the first padding
// ("YQ==YWJj" gives only "a"). A single leftover character yields nothing, and any byte string
// decodes without throwing.
TEST(Base64Text, DecodesStandardBase64AndSurvivesAnyText) {
  EXPECT_EQ(DecodeBase64Text(Base64("source:dj:pw")), "source:dj:pw");
  EXPECT_EQ(DecodeBase64Text("c291cmNlOg=="), "source:");
  EXPECT_EQ(DecodeBase64Text("c291cmNlOg"), "source:");
  EXPECT_EQ(DecodeBase64Text("c29 1\r\ncmNlOg=="), "source:");
  EXPECT_EQ(DecodeBase64Text("YQ==YWJj"), "a");
  EXPECT_EQ(DecodeBase64Text(""), "");
  EXPECT_EQ(DecodeBase64Text("Y"), "");
  const std::string allBytes = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  EXPECT_EQ(DecodeBase64Text(Base64(allBytes)), allBytes);
  EXPECT_NO_THROW(DecodeBase64Text(allBytes));
}

}  // namespace
