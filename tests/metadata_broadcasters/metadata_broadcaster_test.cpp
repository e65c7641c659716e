// The broadcaster base, the WWW layer, the Morvela placeholder and the
// factory: construction order, ids, the log sink and the placeholder's line.
#include "metadata_broadcasters/metadata_broadcaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata_broadcasters/broadcaster_factory.h"
#include "metadata_broadcasters/metadata_broadcaster_generic_logfile.h"
#include "metadata_broadcasters/metadata_broadcaster_morvela.h"
#include "metadata_broadcasters/metadata_broadcaster_www.h"

namespace {

// A log sink that keeps what it gets.
struct TLogRecorder {
  // No lock: every test here calls the sink from one thread.
  std::vector<std::string> lines;
  TLogMethod Sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// Reports, through its log sink, what it sees at ConfigChanged and at its own
// construction steps. It overwrites a proxy field in ConfigChanged to show
// that the WWW layer's steps come after.
class TOrderProbe : public TMetadataBroadcasterWWW {
 public:
  // Goes through Make like the shipped classes do; the first test's expected lines show what Make
  // runs and in which order.
  static std::unique_ptr<TOrderProbe> Create(const TBroadcasterConfig& settings, TLogMethod logSink) {
    return Make<TOrderProbe>(settings, std::move(logSink));
  }
  using TMetadataBroadcasterWWW::TMetadataBroadcasterWWW;

  // Records the active flag, the length of the id and the type as ConfigChanged sees them, then
  // overwrites the proxy host so a later reset shows in ConstructionSteps.
  void ConfigChanged() override {
    Log("ConfigChanged active=" + std::to_string(FActive) + " id=" + std::to_string(FID.size()) +
        " type=" + FBroadcasterConfig.BroadcasterType());
    FProxyHost = "set in ConfigChanged";
  }

 protected:
  // The WWW layer's steps run first, so the logged host is the value after them. The expected
  // empty host means they reset the field that ConfigChanged set.
  void ConstructionSteps() override {
    TMetadataBroadcasterWWW::ConstructionSteps();
    Log("ConstructionSteps proxyHost=" + FProxyHost);
  }
};

// The base and the WWW layer as they are, without any override.
class TPlainBase : public TMetadataBroadcaster {
 public:
  static std::unique_ptr<TPlainBase> Create(const TBroadcasterConfig& settings, TLogMethod logSink) {
    return Make<TPlainBase>(settings, std::move(logSink));
  }
  using TMetadataBroadcaster::TMetadataBroadcaster;
};

class TPlainWWW : public TMetadataBroadcasterWWW {
 public:
  static std::unique_ptr<TPlainWWW> Create(const TBroadcasterConfig& settings, TLogMethod logSink) {
    return Make<TPlainWWW>(settings, std::move(logSink));
  }
  using TMetadataBroadcasterWWW::TMetadataBroadcasterWWW;
};

// An id must be 32 characters, each a digit or a to f.
bool IsLowerHex32(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The expected lines show three things. ConfigChanged runs once. It runs after the base has
// assigned the 32-character id but before anything sets the flag. It also runs before the WWW
// steps, which clear the host again.
TEST(MetadataBroadcaster, ConfigChangedRunsOnceAfterTheBaseAndBeforeTheLayersOwnSteps) {
  const TBroadcasterConfig settings("probe", {});
  TLogRecorder log;
  const auto probe = TOrderProbe::Create(settings, log.Sink());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ConfigChanged active=0 id=32 type=probe",
                                                 "ConstructionSteps proxyHost="}));
  EXPECT_EQ(probe->ProxyHost(), "");
}

// The paths do not exist, yet only the logtype decides the flag: 1 gives active, 9 inactive, with
// no file opened.
TEST(MetadataBroadcaster, ConcreteClassesDecideTheirStateAfterConfigChanged) {
  const TBroadcasterConfig morvela("morvela", {});
  EXPECT_TRUE(TMetadataBroadcasterMorvela::Create(morvela, nullptr)->Active());

  // The log-file broadcaster has no ConfigChanged of its own; its own steps
  // read the settings and set the flag either way.
  const TBroadcasterConfig valid("logfile", {{"filename", "/nonexistent/out.txt"}, {"logtype", "1"}});
  const TBroadcasterConfig invalid("logfile", {{"filename", "/nonexistent/out.txt"}, {"logtype", "9"}});
  EXPECT_TRUE(TMetadataBroadcasterGenericLogfile::Create(valid, nullptr)->Active());
  EXPECT_FALSE(TMetadataBroadcasterGenericLogfile::Create(invalid, nullptr)->Active());
}

// Both broadcasters hold the same record, checked by address. Destroying one leaves the record
// intact, and a new broadcaster can use it.
TEST(MetadataBroadcaster, TwoBroadcastersOfOneRecordGetDistinctIdsAndShareTheRecord) {
  const TBroadcasterConfig settings("morvela", {{"extra", "kept"}});
  auto first = TMetadataBroadcasterMorvela::Create(settings, nullptr);
  const auto second = TMetadataBroadcasterMorvela::Create(settings, nullptr);
  EXPECT_TRUE(IsLowerHex32(first->ID())) << first->ID();
  EXPECT_TRUE(IsLowerHex32(second->ID())) << second->ID();
  EXPECT_NE(first->ID(), second->ID());
  EXPECT_EQ(&first->BroadcasterConfig(), &settings);

  first.reset();
  EXPECT_EQ(settings.GetValue("extra"), "kept");
  EXPECT_EQ(TMetadataBroadcasterMorvela::Create(settings, nullptr)->BroadcasterConfig().GetValue("extra"), "kept");
}

// Neither the bare base nor the bare WWW layer turns itself on, and broadcasting on them logs
// nothing.
TEST(MetadataBroadcaster, BaseAndWWWLayerBroadcastNothingAndStayInactive) {
  const TBroadcasterConfig settings("plain", {});
  TLogRecorder log;
  const auto base = TPlainBase::Create(settings, log.Sink());
  const auto www = TPlainWWW::Create(settings, log.Sink());
  base->Broadcast("A", "B");
  www->Broadcast("A", "B");
  EXPECT_FALSE(base->Active());
  EXPECT_FALSE(www->Active());
  EXPECT_TRUE(log.lines.empty());
}

// The placeholder adds no proxy settings of its own, so these are the WWW layer's defaults.
TEST(MetadataBroadcasterWWW, ProxySettingsStartEmptyWithPortZeroAndTheProxyOff) {
  const TBroadcasterConfig settings("morvela", {});
  const auto placeholder = TMetadataBroadcasterMorvela::Create(settings, nullptr);
  EXPECT_EQ(placeholder->ProxyUser(), "");
  EXPECT_EQ(placeholder->ProxyPassword(), "");
  EXPECT_EQ(placeholder->ProxyHost(), "");
  EXPECT_EQ(placeholder->ProxyPort(), 0);
  EXPECT_FALSE(placeholder->UseProxy());
}

TEST(MetadataBroadcasterMorvela, LogsArtistAndTrackExactlyAsGiven) {
  struct TCase {
    std::string artist, track, line;
  };
  // The values are logged exactly as passed: no escaping of quotes, no trimming, and newlines kept
  // inside the one line.
  const std::vector<TCase> cases = {
      {"A", "B", "TMetadataBroadcasterMorvela.Broadcast - Artist=\"A\", Track=\"B\""},
      {"", "", "TMetadataBroadcasterMorvela.Broadcast - Artist=\"\", Track=\"\""},
      {"Say \"Hi\"", "x\"", "TMetadataBroadcasterMorvela.Broadcast - Artist=\"Say \"Hi\"\", Track=\"x\"\""},
      {" padded ", "two\nlines", "TMetadataBroadcasterMorvela.Broadcast - Artist=\" padded \", Track=\"two\nlines\""},
  };
  const TBroadcasterConfig settings("morvela", {});
  for (const auto& c : cases) {
    // A fresh recorder per case, so each broadcast must produce exactly one line.
    TLogRecorder log;
    TMetadataBroadcasterMorvela::Create(settings, log.Sink())->Broadcast(c.artist, c.track);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
  }
}

TEST(MetadataBroadcasterMorvela, WorksWithoutALogSink) {
  const TBroadcasterConfig settings("morvela", {});
  // A default-constructed TLogMethod is an empty function; broadcasting with it must not throw.
  const auto placeholder = TMetadataBroadcasterMorvela::Create(settings, TLogMethod());
  placeholder->Broadcast("A", "B");
  EXPECT_TRUE(placeholder->Active());
}

// The type is matched after lower-casing, so "LogFile" builds a log-file broadcaster. Only whole
// names match, so "logfiles" and the empty type give null, as do the other kinds, and declining
// logs nothing.
TEST(CreateBroadcaster, BuildsLogfileAndMorvelaAndDeclinesOtherTypesSilently) {
  TLogRecorder log;
  const TBroadcasterConfig logfile("LogFile", {{"filename", ""}, {"message", ""}, {"logtype", ""}});
  const TBroadcasterConfig morvela("morvela", {});
  // dynamic_cast checks the concrete class; the temporary broadcaster is destroyed at the end of
  // the full expression.
  EXPECT_NE(dynamic_cast<TMetadataBroadcasterGenericLogfile*>(CreateBroadcaster(logfile, log.Sink()).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TMetadataBroadcasterMorvela*>(CreateBroadcaster(morvela, log.Sink()).get()), nullptr);
  for (const std::string type : {"twitter", "last.fm", "rest-api", "", "logfiles"}) {
    EXPECT_EQ(CreateBroadcaster(TBroadcasterConfig(type, {}), log.Sink()), nullptr) << type;
  }
  EXPECT_TRUE(log.lines.empty());
}
