// Settings records read from broadcaster entry elements: which values each
// type keeps, how stored values are decrypted, and the look-up by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata_broadcasters/broadcaster_config.h"
#include "support/console_capture.h"
#include "support/str_encrypt.h"
#include "xml_document.h"

namespace {

// One parameterised case: the type string handed to Create, the entry element as XML text, then
// the type and the ordered name/value pairs the record must end up with, and the console lines
// Create must print.
struct EntryCase {
  std::string name;
  std::string type;
  std::string entry;
  std::string expectedType;
  std::vector<std::pair<std::string, std::string>> expectedValues;
  std::vector<std::string> expectedLines;
};

// Google Test calls this to print a parameter in failure messages; printing only the case name
// keeps those messages short and readable.
void PrintTo(const EntryCase& entryCase, std::ostream* out) { *out << entryCase.name; }

// Copies the record's pairs into std::pair so EXPECT_EQ compares both order and content with
// expectedValues and can print both sides.
std::vector<std::pair<std::string, std::string>> ValuesOf(const TBroadcasterConfig& record) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const TNameValuePair& pair : record.Values()) values.emplace_back(pair.FName, pair.FValue);
  return values;
}

// Must match the console output character for character, including its leading marker text.
const std::string kMorvelaLine =
    "???:TODO:??? - Error. Broadcasting services for Morvela Global Tamsel have currently not "
    "been implemented. Skipping broadcaster setup.";

std::vector<EntryCase> EntryCases() {
  // Made with the test helper so one case can check decryption against the known plain text, and
  // another can check that other markers leave this exact stored text untouched.
  const std::string secret = StrEncryptForTest("/tmp/now playing.txt");
  // The logfile record always keeps exactly filename, message and logtype in that order, whatever
  // order the elements come in. Unknown elements such as "other" are dropped. Element names match
  // only in lower case, so MESSAGE is ignored. Only an enabled attribute of exactly "1" triggers
  // decryption.
  return {
      {"LogFileKeepsItsThreeValuesInOrder", "logfile",
       "<broadcaster><logtype>2</logtype><message>$artist - $track</message>"
       "<filename>/tmp/np.txt</filename><other>x</other></broadcaster>",
       "logfile",
       {{"filename", "/tmp/np.txt"}, {"message", "$artist - $track"}, {"logtype", "2"}},
       {}},
      {"TypeIsLowerCased", "LogFile", "<broadcaster/>", "logfile",
       {{"filename", ""}, {"message", ""}, {"logtype", ""}}, {}},
      {"MissingAndWhitespaceOnlyValuesAreEmpty", "logfile",
       "<broadcaster><filename>\n   \t</filename><MESSAGE>x</MESSAGE></broadcaster>", "logfile",
       {{"filename", ""}, {"message", ""}, {"logtype", ""}}, {}},
      {"ValuesAreNotTrimmed", "logfile",
       "<broadcaster><filename> /tmp/a b.txt </filename><message>\n$track\n</message>"
       "</broadcaster>",
       "logfile", {{"filename", " /tmp/a b.txt "}, {"message", "\n$track\n"}, {"logtype", ""}}, {}},
      {"FirstOfTwoValueElementsCounts", "logfile",
       "<broadcaster><filename>first</filename><filename>second</filename></broadcaster>",
       "logfile", {{"filename", "first"}, {"message", ""}, {"logtype", ""}}, {}},
      {"EntitiesAndCDATAMakeTheValue", "logfile",
       "<broadcaster><message>&lt;b&gt;<![CDATA[$artist & $track]]>&#x2F;</message></broadcaster>",
       "logfile", {{"filename", ""}, {"message", "<b>$artist & $track/"}, {"logtype", ""}}, {}},
      {"EnabledOneMarksAnEncryptedValue", "logfile",
       "<broadcaster><filename enabled=\"1\">" + secret + "</filename></broadcaster>", "logfile",
       {{"filename", "/tmp/now playing.txt"}, {"message", ""}, {"logtype", ""}}, {}},
      {"OtherMarkersLeaveTheValueAsWritten", "logfile",
       "<broadcaster><filename encrypted=\"1\">" + secret + "</filename><message enabled=\"true\">" +
           secret + "</message><logtype enabled=\" 1\">" + secret + "</logtype></broadcaster>",
       "logfile", {{"filename", secret}, {"message", secret}, {"logtype", secret}}, {}},
      {"EmptyEncryptedValueStaysEmpty", "logfile",
       "<broadcaster><filename enabled=\"1\"></filename></broadcaster>", "logfile",
       {{"filename", ""}, {"message", ""}, {"logtype", ""}}, {}},
      {"MorvelaHasNoValuesAndSaysSo", "morvela",
       "<broadcaster><filename>x</filename></broadcaster>", "morvela", {}, {kMorvelaLine}},
      {"TwitterHoldsOnlyItsType", "twitter", "<broadcaster><filename>x</filename></broadcaster>",
       "twitter", {}, {}},
      {"LastFmHoldsOnlyItsType", "Last.FM", "<broadcaster/>", "last.fm", {}, {}},
      {"RestApiHoldsOnlyItsType", "rest-api", "<broadcaster/>", "rest-api", {}, {}},
  };
}

// Carries no state; each test reads its case with GetParam.
class BroadcasterConfigEntry : public testing::TestWithParam<EntryCase> {};

}  // namespace

TEST_P(BroadcasterConfigEntry, ReadsTheValuesOfItsType) {
  const EntryCase& entryCase = GetParam();
  // FirstChildNode hands Create the broadcaster element itself, not the document node.
  const TXMLDocument document(entryCase.entry);
  std::unique_ptr<TBroadcasterConfig> record;
  // Only Create runs inside the capture, so the expected lines are exactly what building the
  // record prints.
  const std::vector<std::string> lines = CaptureConsoleLines([&] {
    record = TBroadcasterConfig::Create(entryCase.type, FirstChildNode(document.Document()));
  });
  // ASSERT stops the test before a null record would be dereferenced below.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->BroadcasterType(), entryCase.expectedType);
  EXPECT_EQ(ValuesOf(*record), entryCase.expectedValues);
  EXPECT_EQ(lines, entryCase.expectedLines);
}

// The generator turns each case name into the test name; Google Test needs these to be unique and
// made of letters, digits and underscores, which every name above is.
INSTANTIATE_TEST_SUITE_P(Entries, BroadcasterConfigEntry, testing::ValuesIn(EntryCases()),
                         [](const testing::TestParamInfo<EntryCase>& info) {
                           return info.param.name;
                         });

// The look-up ignores the case of the name. A kept but unset value, an unknown name and the empty
// name all give the empty string.
TEST(BroadcasterConfig, GetValueIgnoresTheCaseOfTheName) {
  const TXMLDocument document(
      "<broadcaster><filename>/tmp/x.txt</filename><logtype>1</logtype></broadcaster>");
  const auto record = TBroadcasterConfig::Create("logfile", FirstChildNode(document.Document()));
  EXPECT_EQ(record->GetValue("filename"), "/tmp/x.txt");
  EXPECT_EQ(record->GetValue("FileName"), "/tmp/x.txt");
  EXPECT_EQ(record->GetValue("LOGTYPE"), "1");
  EXPECT_EQ(record->GetValue("message"), "");
  EXPECT_EQ(record->GetValue("unknown"), "");
  EXPECT_EQ(record->GetValue(""), "");
}

TEST(BroadcasterConfig, PlainRecordLowerCasesItsTypeAndLooksUpItsValues) {
  // Built straight from pairs, without XML. The type is still lower-cased, a name stored as
  // "Message" is found as "MESSAGE", and a name never given reads as empty.
  const TBroadcasterConfig record("LogFile", {{"filename", "a"}, {"Message", "b"}});
  EXPECT_EQ(record.BroadcasterType(), "logfile");
  EXPECT_EQ(record.GetValue("MESSAGE"), "b");
  EXPECT_EQ(record.GetValue("logtype"), "");
}
